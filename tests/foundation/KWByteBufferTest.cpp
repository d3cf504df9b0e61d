/*
 * Pins down the bytes, block sizes and positions that come out of a KWByteBuffer when it is
 * written, read, resized, wrapped around a caller's block or turned into text. The usual path is
 * to write, compare the bytes before the write position, rewind and read back. Reads run to the
 * end of the block and not to the write position, so tests that need exact input copy the written
 * bytes into a Wrapped, whose block has no spare room. The sizes expected of owned blocks follow
 * one growth rule, twice the sum of old size and incoming bytes, while wrapped blocks keep their
 * size.
 */
#include "foundation/KWByteBuffer.h"

#include "foundation/KWString.h"
#include "tests/support/CaseName.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// The bytes from the read position to the end of the block, read through the buffer.
Bytes readAll(KWByteBuffer& buffer) {
    // The count is taken before the read moves the position. In a grown buffer it includes the
    // unused tail, so the result can be longer than what was written.
    Bytes bytes(buffer.getRemaining());
    buffer.read(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    return bytes;
}

// The first getWritePosition() bytes: what a writer produced.
Bytes written(const KWByteBuffer& buffer) {
    // With no block the pointer is null and the position 0, which makes an empty range.
    return Bytes(buffer.getBuffer(), buffer.getBuffer() + buffer.getWritePosition());
}

std::string text(const KWByteBuffer& buffer) {
    // The length is passed explicitly because nothing puts a terminator after the encoded
    // characters.
    return std::string(reinterpret_cast<const char*>(buffer.getBuffer()),
                       buffer.getWritePosition());
}

// Wraps bytes in a buffer whose readable data is exactly those bytes.
class Wrapped {
public:
    // The buffer points into the vector's storage, so bytes must be declared before buffer to be
    // filled first, and must not be resized afterwards.
    explicit Wrapped(Bytes data)
        : bytes(std::move(data)), buffer(bytes.data(), static_cast<std::uint32_t>(bytes.size())) {}
    explicit Wrapped(const std::string& data) : Wrapped(Bytes(data.begin(), data.end())) {}
    KWByteBuffer& get() { return buffer; }

private:
    Bytes bytes;
    KWByteBuffer buffer;
};

TEST(KWByteBufferTest, SingleBytesGrowAnOwnedBlockByDoublingSizePlusOne) {
    KWByteBuffer buffer;
    std::vector<std::uint32_t> sizes;
    for (int i = 0; i < 62; ++i) {
        const std::uint32_t before = buffer.getSize();
        buffer << static_cast<unsigned char>(i);
        if (buffer.getSize() != before) {
            sizes.push_back(buffer.getSize());
        }
    }
    // Each growth gives 2 * (size + 1): 0 to 2, 2 to 6, 6 to 14, 14 to 30, 30 to 62. The 62nd byte
    // fills the last block exactly, so no sixth growth shows up.
    EXPECT_EQ(sizes, (std::vector<std::uint32_t>{2, 6, 14, 30, 62}));
    EXPECT_EQ(buffer.getWritePosition(), 62u);
}

TEST(KWByteBufferTest, ReadsRunToTheEndOfTheBlockAndSeeZerosAfterTheWrittenBytes) {
    KWByteBuffer buffer;
    const unsigned char data[] = {1, 2, 3};
    buffer.write(data, 3);
    // Three bytes into an empty buffer give 2 * (0 + 3) = 6, leaving three zero bytes behind the
    // data.
    EXPECT_EQ(buffer.getSize(), 6u);
    buffer.rewind();
    EXPECT_EQ(readAll(buffer), (Bytes{1, 2, 3, 0, 0, 0}));
    EXPECT_TRUE(buffer.eos());

    // A value that no byte of the block holds, so a read that stored anything would show.
    unsigned char untouched = 77;
    buffer >> untouched;
    EXPECT_EQ(untouched, 77) << "a single byte at the end leaves its target unchanged";
    std::int32_t wide = -1;
    buffer >> wide;
    EXPECT_EQ(wide, 0) << "wider values take 0 for missing bytes";
}

TEST(KWByteBufferTest, IntegersAreLittleEndianAndReadBack) {
    KWByteBuffer buffer;
    buffer << std::uint16_t{258} << std::int16_t{-2} << std::uint32_t{0x04030201}
           << std::int32_t{-5} << static_cast<unsigned char>(0xAB) << static_cast<signed char>(-3)
           << true << false;
    // 258 is 0x0102 and gives 2, 1; -2 gives FE FF, -5 gives FB FF FF FF and -3 gives FD. The two
    // bools take one byte apiece.
    EXPECT_EQ(written(buffer),
              (Bytes{2, 1, 0xFE, 0xFF, 1, 2, 3, 4, 0xFB, 0xFF, 0xFF, 0xFF, 0xAB, 0xFD, 1, 0}));

    buffer.rewind();
    std::uint16_t u16 = 0;
    std::int16_t s16 = 0;
    std::uint32_t u32 = 0;
    std::int32_t s32 = 0;
    unsigned char u8 = 0;
    signed char s8 = 0;
    // Both bools start as the opposite of what was written, so a read that left them alone would
    // fail.
    bool yes = false;
    bool no = true;
    buffer >> u16 >> s16 >> u32 >> s32 >> u8 >> s8 >> yes >> no;
    EXPECT_EQ(u16, 258);
    EXPECT_EQ(s16, -2);
    EXPECT_EQ(u32, 0x04030201u);
    EXPECT_EQ(s32, -5);
    EXPECT_EQ(u8, 0xAB);
    EXPECT_EQ(s8, -3);
    EXPECT_TRUE(yes);
    EXPECT_FALSE(no);
}

TEST(KWByteBufferTest, OnlyTheByteOneReadsAsTrue) {
    Wrapped source(Bytes{1, 2, 0xFF, 0});
    // Starting values are again the opposite of the expected ones. The bytes 2 and 0xFF are the
    // point here: a test for non-zero would read them as true.
    bool values[4] = {false, true, true, true};
    for (bool& value : values) {
        source.get() >> value;
    }
    EXPECT_TRUE(values[0]);
    EXPECT_FALSE(values[1]);
    EXPECT_FALSE(values[2]);
    EXPECT_FALSE(values[3]);
}

TEST(KWByteBufferTest, StringRecordIsLengthPlusOneThenTextAndTerminator) {
    KWByteBuffer buffer;
    buffer << KWString("abc");
    // The count is 4 for three characters because it includes the terminator.
    EXPECT_EQ(written(buffer), (Bytes{4, 0, 0, 0, 'a', 'b', 'c', 0}));

    buffer.rewind();
    // The target starts longer than the record's text, so leftovers of the old value would be
    // seen.
    KWString back("something longer than abc");
    buffer >> back;
    EXPECT_STREQ(back, "abc");
    EXPECT_EQ(back.getLength(), 3);
    // Four bytes of count plus the four it announces.
    EXPECT_EQ(buffer.getReadPosition(), 8u);
}

TEST(KWByteBufferTest, StringRecordEndsAtItsFirstZeroByte) {
    // The count of 5 covers a, b, 0, c and d; z lies outside the record. The value stops at the
    // zero, yet the position moves by the full count to 4 + 5 = 9.
    Wrapped source(Bytes{5, 0, 0, 0, 'a', 'b', 0, 'c', 'd', 'z'});
    KWString value;
    source.get() >> value;
    EXPECT_STREQ(value, "ab");
    EXPECT_EQ(value.getLength(), 2);
    EXPECT_EQ(source.get().getReadPosition(), 9u) << "the whole record is consumed";
}

TEST(KWByteBufferTest, RecordsLongerThanWhatRemainsGiveEmptyValuesAndConsumeTheirLength) {
    // The count asks for 9 bytes where 2 remain. Only the count is consumed, so the position stays
    // at 4, in front of the bytes that did not suffice.
    Wrapped forString(Bytes{9, 0, 0, 0, 'a', 'b'});
    KWString value("old");
    forString.get() >> value;
    EXPECT_EQ(value.getLength(), 0);
    EXPECT_EQ(forString.get().getReadPosition(), 4u);

    // The largest possible count guards the range check against overflow: position 4 plus
    // 0xFFFFFFFF wraps to 3 in 32 bits, which would look as if it fitted into these 7 bytes.
    Wrapped forBuffer(Bytes{0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3});
    // The target starts with a block of 10 bytes, so size 0 afterwards shows that it was given up.
    KWByteBuffer target(10);
    forBuffer.get() >> target;
    EXPECT_EQ(target.getSize(), 0u);
    EXPECT_EQ(forBuffer.get().getReadPosition(), 4u);
}

TEST(KWByteBufferTest, BufferRecordCarriesTheWrittenBytesOnly) {
    KWByteBuffer source;
    const unsigned char data[] = {10, 20, 30, 40, 50};
    source.write(data, 2).write(data + 2, 3);
    ASSERT_EQ(source.getWritePosition(), 5u);
    // The first write gives 2 * (0 + 2) = 4, the second 2 * (4 + 3) = 14. Size and written count
    // now differ, which lets the record show that it uses the count of 5.
    ASSERT_EQ(source.getSize(), 14u);

    KWByteBuffer record;
    record << source;
    EXPECT_EQ(written(record), (Bytes{5, 0, 0, 0, 10, 20, 30, 40, 50}));

    record.rewind();
    KWByteBuffer back(3);
    record >> back;
    // The target's block is replaced by one of exactly the record's length, with the write
    // position at its end and the read position at its start.
    EXPECT_EQ(back.getSize(), 5u);
    EXPECT_EQ(back.getWritePosition(), 5u);
    EXPECT_EQ(back.getReadPosition(), 0u);
    EXPECT_EQ(readAll(back), (Bytes{10, 20, 30, 40, 50}));
}

TEST(KWByteBufferTest, BufferRecordOfItselfCopiesItsOwnBytes) {
    KWByteBuffer buffer;
    const unsigned char data[] = {7, 8};
    buffer.write(data, 2);
    ASSERT_EQ(buffer.getSize(), 4u);
    // Source and target are the same object. The count must be the 2 bytes written before the
    // record was begun, and the data must outlive the growth that the record's 6 bytes force on a
    // 4-byte block.
    buffer << buffer;
    EXPECT_EQ(written(buffer), (Bytes{7, 8, 2, 0, 0, 0, 7, 8}));

    buffer.rewind();
    // Skips 7 and 8 so that the read starts at the record's count.
    buffer.forward(2);
    buffer >> buffer; // reads the record before the target gives up its block
    EXPECT_EQ(buffer.getSize(), 2u);
    EXPECT_EQ(readAll(buffer), (Bytes{7, 8}));
}

TEST(KWByteBufferTest, BufferRecordIntoAWrappedBlockTakesWhatFits) {
    Wrapped source(Bytes{4, 0, 0, 0, 1, 2, 3, 4, 99});
    unsigned char block[2] = {0, 0};
    KWByteBuffer target(block, 2);
    // Two of the four bytes fit and the other two are dropped, but the source still moves past the
    // whole record to 4 + 4 = 8, leaving 99 as the next byte.
    source.get() >> target;
    EXPECT_EQ(block[0], 1);
    EXPECT_EQ(block[1], 2);
    EXPECT_EQ(target.getSize(), 2u);
    EXPECT_EQ(target.getWritePosition(), 2u);
    EXPECT_EQ(source.get().getReadPosition(), 8u) << "the whole record is consumed";
}

TEST(KWByteBufferTest, WriteFromItsOwnBlockSurvivesGrowth) {
    KWByteBuffer buffer;
    const unsigned char data[] = {7, 8};
    buffer.write(data, 2);
    ASSERT_EQ(buffer.getSize(), 4u);
    // Two bytes are written and three more need 5 of the 4 available, so the block grows to 2 * (4
    // + 3) = 14. The third byte copied is the zero that followed 7 and 8 in the old block.
    buffer.write(buffer.getBuffer(), 3); // grows while the source is the old block
    EXPECT_EQ(buffer.getSize(), 14u);
    EXPECT_EQ(written(buffer), (Bytes{7, 8, 7, 8, 0}));
}

TEST(KWByteBufferTest, WrappedBlockIsNeverGrownAndDropsWhatDoesNotFit) {
    unsigned char block[4] = {};
    KWByteBuffer buffer(block, 4);
    const unsigned char data[] = {1, 2, 3, 4, 5, 6};
    // The first four bytes are stored and 5 and 6 are dropped; a partial write is not refused as a
    // whole.
    buffer.write(data, 6);
    EXPECT_EQ(buffer.getSize(), 4u);
    EXPECT_EQ(buffer.getWritePosition(), 4u);
    EXPECT_EQ(Bytes(block, block + 4), (Bytes{1, 2, 3, 4}));

    // Neither resize may replace a block that belongs to the caller.
    buffer.resize(100);
    buffer.resizeAndKeep(100);
    EXPECT_EQ(buffer.getBuffer(), block);
    EXPECT_EQ(buffer.getSize(), 4u);
}

TEST(KWByteBufferTest, WrappingNoBlockGivesNothingToReadOrWrite) {
    KWByteBuffer buffer(nullptr, 16);
    // The stated 16 bytes count for nothing without a block, so the writes that follow have no
    // room.
    EXPECT_EQ(buffer.getSize(), 0u);
    buffer << static_cast<unsigned char>(1) << std::uint32_t{5};
    EXPECT_EQ(buffer.getWritePosition(), 0u);
}

TEST(KWByteBufferTest, PeekLooksAheadWithoutMoving) {
    Wrapped source(Bytes{5, 6, 7});
    KWByteBuffer& buffer = source.get();
    buffer.forward(1);
    EXPECT_EQ(buffer.peek(0), 6);
    EXPECT_EQ(buffer.peek(1), 7);
    // The offset counts from the read position: 1 + 2 is the end of the block, where peek gives 0.
    EXPECT_EQ(buffer.peek(buffer.getRemaining()), 0);
    EXPECT_EQ(buffer.getReadPosition(), 1u);
    EXPECT_EQ(KWByteBuffer().peek(0), 0);
}

TEST(KWByteBufferTest, RewindAndForwardByCountClampEachPosition) {
    KWByteBuffer buffer(10);
    const unsigned char data[8] = {};
    buffer.write(data, 8);
    // Forward moves both positions, read from 0 to 3 and write from 8 to 11, which is past the
    // 10-byte block.
    buffer.forward(3);
    ASSERT_EQ(buffer.getReadPosition(), 3u);
    ASSERT_EQ(buffer.getWritePosition(), 11u) << "forward tests the read side only";
    buffer.rewind(3);
    // The first rewind leaves read at 0 and write at 8. This one would take read below zero, so it
    // stays at 0 while write goes on down to 3.
    buffer.rewind(5);
    EXPECT_EQ(buffer.getReadPosition(), 0u);
    EXPECT_EQ(buffer.getWritePosition(), 3u);

    // Eleven steps from 0 and 3 would pass the end, so both positions stop at the size, 10.
    buffer.forward(11);
    EXPECT_EQ(buffer.getReadPosition(), 10u);
    EXPECT_EQ(buffer.getWritePosition(), 10u);
}

TEST(KWByteBufferTest, ResizeAndKeepKeepsWhatFitsAndClampsPositions) {
    KWByteBuffer buffer;
    const unsigned char data[] = {1, 2, 3, 4, 5};
    buffer.write(data, 5);
    // Moves read to 2 and write from 5 to 7, so the cut to 3 bytes below leaves read alone and
    // pulls write back to 3.
    buffer.forward(2);
    buffer.resizeAndKeep(3);
    EXPECT_EQ(buffer.getSize(), 3u);
    EXPECT_EQ(buffer.getReadPosition(), 2u);
    EXPECT_EQ(buffer.getWritePosition(), 3u);
    buffer.rewind();
    EXPECT_EQ(readAll(buffer), (Bytes{1, 2, 3}));
}

TEST(KWByteBufferTest, ReleaseBufferHandsOverTheBlockAndSetBufferWrapsOne) {
    KWByteBuffer buffer(8);
    // The caller owns the released block and must free it with delete[], which this pointer type
    // does.
    std::unique_ptr<unsigned char[]> block(buffer.releaseBuffer());
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(buffer.getBuffer(), nullptr);
    EXPECT_EQ(buffer.getSize(), 0u);
    buffer << static_cast<unsigned char>(9);
    EXPECT_EQ(buffer.getSize(), 2u) << "an owned buffer again";

    // The buffer only borrows the block here. It is declared after the buffer and so freed first,
    // which means the buffer must not free it again.
    buffer.setBuffer(block.get(), 8);
    buffer << static_cast<unsigned char>(4);
    // The byte lands at index 0 although one had just been written to the previous block: wrapping
    // starts from the beginning.
    EXPECT_EQ(block[0], 4);
    EXPECT_EQ(buffer.getSize(), 8u);
}

TEST(KWByteBufferTest, AdoptedBlockIsHeldAsWrittenBytesAndAWrappedOneTakesWhatFits) {
    KWByteBuffer owned(16);
    std::unique_ptr<unsigned char[]> block(new unsigned char[8]{1, 2, 3, 4, 5, 6, 7, 8});
    // Kept because the pointer is empty once the block has been moved into the buffer.
    unsigned char* const bytes = block.get();
    owned.adoptBuffer(std::move(block), 5);
    EXPECT_EQ(owned.getBuffer(), bytes) << "the block itself, not a copy";
    // The size is the count passed in, 5, and not the 8 bytes allocated.
    EXPECT_EQ(owned.getSize(), 5u);
    EXPECT_EQ(owned.getReadPosition(), 0u);
    EXPECT_EQ(owned.getWritePosition(), 5u);
    owned << static_cast<unsigned char>(9);
    // The sixth byte does not fit into 5, so the block grows to 2 * (5 + 1) = 12 and the tail is
    // zero.
    EXPECT_EQ(readAll(owned), (Bytes{1, 2, 3, 4, 5, 9, 0, 0, 0, 0, 0, 0}));

    owned.adoptBuffer(std::unique_ptr<unsigned char[]>(new unsigned char[4]), 0);
    EXPECT_EQ(owned.getBuffer(), nullptr) << "no bytes, no block";

    Wrapped wrapped(Bytes(3, 0));
    wrapped.get() << static_cast<unsigned char>(7);
    // A buffer that wraps a block cannot take over another, so the bytes are appended instead. One
    // of three places is used, so 4 and 5 fit and 6 is dropped.
    wrapped.get().adoptBuffer(std::unique_ptr<unsigned char[]>(new unsigned char[3]{4, 5, 6}), 3);
    EXPECT_EQ(wrapped.get().getWritePosition(), 3u);
    EXPECT_EQ(readAll(wrapped.get()), (Bytes{7, 4, 5}));
}

TEST(KWByteBufferTest, ReadAndAllocGivesAZeroFilledBlockWithWhatRemains) {
    Wrapped source(Bytes{1, 2});
    void* raw = nullptr;
    // The block has the requested 4 bytes though only 2 remain, and the caller must free it.
    source.get().readAndAlloc(raw, 4);
    std::unique_ptr<unsigned char[]> block(static_cast<unsigned char*>(raw));
    EXPECT_EQ(Bytes(block.get(), block.get() + 4), (Bytes{1, 2, 0, 0}));
}

TEST(KWByteBufferTest, TextAlphabetMapsBothWays) {
    const KWByteBuffer buffer;
    const std::string alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ@abcdefghijklmnopqrstuvwxyz#";
    // Digits stand for 0 to 9, capitals for 10 to 35, @ for 36, small letters for 37 to 62 and #
    // for 63.
    for (unsigned value = 0; value < 64; ++value) {
        EXPECT_EQ(buffer.getUUCode(static_cast<unsigned char>(value)), alphabet[value]);
        EXPECT_EQ(buffer.getUUDecode(static_cast<unsigned char>(alphabet[value])), value);
    }
    EXPECT_EQ(buffer.getUUCode(64), 0);
    EXPECT_EQ(buffer.getUUCode(255), 0);
    for (unsigned char ch : {'+', '/', '=', ' ', '\0', '`'}) {
        // Failure is 255 here because 0 is a valid value, that of the character 0. The cast to int
        // prints a number instead of a raw character.
        EXPECT_EQ(buffer.getUUDecode(ch), 255) << int{ch};
    }
}

struct TextCase {
    const char* name;
    Bytes bytes;
    std::string text;

    // Lets a failing case show its name instead of a dump of its members.
    friend void PrintTo(const TextCase& c, std::ostream* out) { *out << c.name; }
};

class KWByteBufferTextTest : public testing::TestWithParam<TextCase> {};

TEST_P(KWByteBufferTextTest, EncodesAndDecodesExactly) {
    Wrapped source(GetParam().bytes);
    KWByteBuffer encoded;
    encoded.uuEncode(source.get());
    EXPECT_EQ(text(encoded), GetParam().text);

    Wrapped textSource(GetParam().text);
    KWByteBuffer decoded;
    // The text is wrapped separately because decoding reads to the end of the block, and the
    // encoded buffer may have a tail of zeros.
    decoded.uuDecode(textSource.get());
    EXPECT_EQ(written(decoded), GetParam().bytes);
}

// Three bytes are cut into four 6-bit values, high bits first: 00 10 83 gives 0, 1, 2, 3. A last
// group is filled with zero bits and gets no padding characters: 0x02 gives 0 and binary 100000,
// which is 32 or W.
INSTANTIATE_TEST_SUITE_P(
    Vectors, KWByteBufferTextTest,
    testing::Values(TextCase{"Empty", {}, ""}, TextCase{"OneGroup", {0x00, 0x10, 0x83}, "0123"},
                    TextCase{"OneGroupAllOnes", {0xFF, 0xFF, 0xFF}, "####"},
                    // A final single byte takes two characters, a final pair three.
                    TextCase{"FinalSingleByte", {0x02}, "0W"},
                    TextCase{"FinalSingleByteAllOnes", {0xFF}, "#l"},
                    TextCase{"GroupAndFinalPair", {0x00, 0x10, 0x83, 0xAB, 0xCD}, "0123fxp"}),
    test_support::CaseName());

TEST(KWByteBufferTest, FinalGroupsGiveOneByteFewerThanTheirCharacters) {
    struct {
        std::string text;
        // One character has too few bits for a byte. In 0@ the value 36 is binary 100100, whose
        // top two bits finish the byte 0x02; the low four are ignored, so 0W decodes alike.
        Bytes bytes;
    } const cases[] = {{"Z", {}}, {"0@", {0x02}}, {"0W", {0x02}}, {"012", {0x00, 0x10}}};
    for (const auto& [input, bytes] : cases) {
        Wrapped source(input);
        KWByteBuffer decoded;
        decoded.uuDecode(source.get());
        EXPECT_EQ(written(decoded), bytes) << input;
    }
}

TEST(KWByteBufferTest, CharactersOutsideTheAlphabetSpillIntoTheirNeighbours) {
    // "+" is 255: 255 << 12 plus "0" and "0" reaches into the first byte's low bits.
    Wrapped source(std::string("0+00"));
    KWByteBuffer decoded;
    decoded.uuDecode(source.get());
    // 255 << 12 is 0xFF000, which splits into 0F, F0, 00. Masked to six bits it would have been
    // 0x3F000 and a first byte of 03.
    EXPECT_EQ(written(decoded), (Bytes{0x0F, 0xF0, 0x00}));
}

TEST(KWByteBufferTest, EncodedTextInAGrownBufferIsFollowedByZeros) {
    Wrapped source(Bytes{1, 2, 3, 4, 5, 6});
    KWByteBuffer encoded;
    encoded.uuEncode(source.get());
    ASSERT_EQ(encoded.getWritePosition(), 8u);
    ASSERT_GT(encoded.getSize(), 8u);
    const std::string encodedText = text(encoded);

    KWByteBuffer decoded;
    decoded.uuDecode(encoded);
    EXPECT_GT(decoded.getWritePosition(), 6u) << "the zeros after the text decode as well";

    Wrapped cut(encodedText);
    // The same target is used again, and the exact match shows that decoding replaces the earlier
    // output.
    decoded.uuDecode(cut.get());
    EXPECT_EQ(written(decoded), (Bytes{1, 2, 3, 4, 5, 6}));
}

TEST(KWByteBufferTest, RandomBytesRoundTripThroughTheText) {
    // The fixed seed gives the same bytes on each run, so a failing length can be repeated.
    std::mt19937 random(7);
    for (std::size_t length = 0; length < 200; ++length) {
        Bytes bytes(length);
        for (unsigned char& byte : bytes) {
            byte = static_cast<unsigned char>(random());
        }
        Wrapped source(bytes);
        KWByteBuffer encoded;
        encoded.uuEncode(source.get());
        // This is length * 4 / 3 rounded up: 1 byte gives 2 characters, 2 give 3 and 3 give 4.
        ASSERT_EQ(encoded.getWritePosition(), (length * 4 + 2) / 3);

        Wrapped cut(text(encoded));
        KWByteBuffer decoded;
        decoded.uuDecode(cut.get());
        ASSERT_EQ(written(decoded), bytes) << "length " << length;
    }
}

TEST(KWByteBufferTest, RandomRecordsRoundTrip) {
    std::mt19937 random(11);
    KWByteBuffer stream;
    std::vector<std::uint32_t> numbers;
    std::vector<std::string> strings;
    std::vector<Bytes> blocks;
    for (int i = 0; i < 300; ++i) {
        numbers.push_back(static_cast<std::uint32_t>(random()));
        std::string string(random() % 70, ' ');
        for (char& ch : string) {
            // Values run from 1 to 255. A zero would end the string early and it could not match
            // after the round trip.
            ch = static_cast<char>(1 + random() % 255);
        }
        strings.push_back(string);
        Bytes block(random() % 40);
        for (unsigned char& byte : block) {
            byte = static_cast<unsigned char>(random());
        }
        blocks.push_back(block);

        KWByteBuffer blockBuffer;
        blockBuffer.write(block.data(), static_cast<std::uint32_t>(block.size()));
        stream << numbers.back() << KWString(string.c_str()) << static_cast<std::int16_t>(i)
               << blockBuffer;
    }

    // Only the written bytes are wrapped, so the end of the stream check after the loop fails if a
    // record consumes too few.
    Wrapped source(written(stream));
    for (int i = 0; i < 300; ++i) {
        std::uint32_t number = 0;
        KWString string;
        std::int16_t index = 0;
        KWByteBuffer block;
        // Records carry no type, so the order must be the one used for writing.
        source.get() >> number >> string >> index >> block;
        ASSERT_EQ(number, numbers[i]);
        ASSERT_EQ(std::string(string), strings[i]);
        ASSERT_EQ(index, i);
        ASSERT_EQ(written(block), blocks[i]);
    }
    EXPECT_TRUE(source.get().eos());
}

} // namespace
