/*
 * Checks the LZW codec against literal streams, pinned lengths and fingerprints, and a separate
 * model of the format. In the model, modelEncode turns bytes into codes and packCodes turns codes
 * into a stream; unpackCodes and modelDecode go the other way. Tests can therefore compare at the
 * level of bytes or of codes, and can build streams that the encoder would not write. The
 * dictionary starts afresh after 3840 codes, and the model and the codec must agree on that point
 * to the exact code.
 */
#include "foundation/XCodecLZW.h"

#include "foundation/KWByteBuffer.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
using Codes = std::vector<std::uint32_t>;

// An independent model of the stream, written from the format alone: a map dictionary, the
// width taken from the position of a code in its cycle of 3840.
constexpr std::size_t cycleLength = 3840;

// Each code adds one entry, so before code i of a cycle the next free entry is 256 + i. The width
// grows when that number reaches 512, 1024 and 2048, hence the limits 256, 768 and 1792. A full
// cycle takes 256 * 9 + 512 * 10 + 1024 * 11 + 2048 * 12 = 43264 bits, exactly 5408 bytes, so each
// cycle begins on a byte boundary.
unsigned widthAt(std::size_t index) {
    const std::size_t inCycle = index % cycleLength;
    return inCycle < 256 ? 9 : inCycle < 768 ? 10 : inCycle < 1792 ? 11 : 12;
}

// Writes the codes with their highest bit first. For the single code 65 the nine bits 001000001
// give 0x20, and the last bit is filled up with zeros to 0x80. Each code must fit the width of its
// position, or it would spill into the bits of the one before.
Bytes packCodes(const Codes& codes) {
    Bytes bytes;
    std::uint64_t bits = 0;
    unsigned count = 0;
    for (std::size_t i = 0; i < codes.size(); ++i) {
        // Bits already written stay above the lowest count bits and are shifted out in time. At
        // most 7 bits wait here, so 19 are in use at once, and the casts below cut off the rest.
        bits = bits << widthAt(i) | codes[i];
        count += widthAt(i);
        for (; count >= 8; count -= 8) {
            bytes.push_back(static_cast<unsigned char>(bits >> (count - 8)));
        }
    }
    if (count != 0) {
        bytes.push_back(static_cast<unsigned char>(bits << (8 - count)));
    }
    return bytes;
}

Codes unpackCodes(const Bytes& bytes) {
    Codes codes;
    std::size_t bit = 0;
    // Leftover bits that do not fill a code are dropped. Padding is at most 7 bits and the
    // shortest code has 9, so padding is not mistaken for a code.
    while (bit + widthAt(codes.size()) <= bytes.size() * 8) {
        std::uint32_t code = 0;
        for (unsigned i = 0; i < widthAt(codes.size()); ++i, ++bit) {
            code = code << 1 | ((bytes[bit / 8] >> (7 - bit % 8)) & 1);
        }
        codes.push_back(code);
    }
    return codes;
}

// Extends the current string while it is known, then emits its code and defines the extended
// string. "ABABABA" gives 65 (defining AB as 256), 66 (BA as 257), 256 (ABA as 258) and finally
// 258.
Codes modelEncode(const Bytes& input) {
    Codes codes;
    std::map<std::string, std::uint32_t> dictionary;
    std::uint32_t next = 256;
    std::string current;
    for (unsigned char byte : input) {
        const std::string extended = current + static_cast<char>(byte);
        // Single bytes stand for themselves and are not in the map, so a string of length 1 counts
        // as known.
        if (extended.size() == 1 || dictionary.contains(extended)) {
            current = extended;
            continue;
        }
        codes.push_back(current.size() == 1 ? static_cast<unsigned char>(current[0])
                                            : dictionary[current]);
        dictionary[extended] = next++;
        // The entry 4095 is dropped as soon as it is made, so that code is not emitted. By then
        // 3840 entries have been added, one for each code of the cycle, and the next code is a
        // literal because the dictionary is empty.
        if (next == 4096) {
            dictionary.clear();
            next = 256;
        }
        current = std::string(1, static_cast<char>(byte));
    }
    // The string still open at the end is emitted without defining an entry. Empty input has none
    // and gives no codes.
    if (!current.empty()) {
        codes.push_back(current.size() == 1 ? static_cast<unsigned char>(current[0])
                                            : dictionary[current]);
    }
    return codes;
}

Bytes modelDecode(const Codes& codes) {
    Bytes output;
    std::vector<std::string> strings;
    std::string previous;
    for (std::size_t i = 0; i < codes.size(); ++i) {
        // The reset falls on the code count, as in the encoder. Clearing previous keeps the first
        // code of a cycle from defining an entry out of the old cycle's last string.
        if (i % cycleLength == 0) {
            strings.clear();
            for (int byte = 0; byte < 256; ++byte) {
                strings.emplace_back(1, static_cast<char>(byte));
            }
            previous.clear();
        }
        // The decoder is one entry behind the encoder, so a code may name the string about to be
        // defined. That string is the previous one plus its own first byte: {97, 256} gives "a"
        // and then "aa". Any undefined code is read this way, so the model is meant for valid
        // codes.
        const std::string string =
            codes[i] < strings.size() ? strings[codes[i]] : previous + previous[0];
        if (!previous.empty()) {
            strings.push_back(previous + string[0]);
        }
        output.insert(output.end(), string.begin(), string.end());
        previous = string;
    }
    return output;
}

// Encodes input; the stream is the target's written bytes.
Bytes encodeWith(XCodecLZW& codec, const Bytes& input) {
    Bytes copy = input;
    // The buffer is built on the bytes of copy, which must stay alive as long as source is used.
    KWByteBuffer source(copy.data(), static_cast<std::uint32_t>(copy.size()));
    KWByteBuffer target;
    EXPECT_TRUE(codec.encode(source, target));
    return Bytes(target.getBuffer(), target.getBuffer() + target.getWritePosition());
}

Bytes decodeWith(XCodecLZW& codec, const Bytes& stream) {
    Bytes copy = stream;
    KWByteBuffer source(copy.data(), static_cast<std::uint32_t>(copy.size()));
    KWByteBuffer target;
    codec.decode(source, target);
    return Bytes(target.getBuffer(), target.getBuffer() + target.getWritePosition());
}

// One codec serves all the calls of a test, so state left over from an earlier call can show in a
// later one.
class XCodecLZWTest : public testing::Test {
protected:
    Bytes encode(const Bytes& input) { return encodeWith(codec, input); }
    Bytes decode(const Bytes& stream) { return decodeWith(codec, stream); }

    XCodecLZW codec;
};

Bytes bytesOf(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// Text from a small vocabulary: long enough matches to fill dictionaries quickly.
Bytes wordySample(std::size_t length, unsigned seed) {
    static const char* const words[] = {"firmware ", "block ", "verify ", "device ",
                                        "RK-7700 ",  "\n",     "0x55 ",   "update "};
    // The standard fixes the numbers that mt19937 draws for a seed, and plain remainders keep the
    // sample the same across libraries, which a distribution class would not. The pinned
    // fingerprints depend on this.
    std::mt19937 random(seed);
    std::string text;
    while (text.size() < length) {
        text += words[random() % 8];
        text += static_cast<char>('a' + random() % 26);
    }
    text.resize(length);
    return bytesOf(text);
}

Bytes randomBytes(std::size_t length, unsigned seed) {
    std::mt19937 random(seed);
    Bytes bytes(length);
    for (unsigned char& byte : bytes) {
        byte = static_cast<unsigned char>(random());
    }
    return bytes;
}

// FNV-1a: a fingerprint of a stream too long to spell out.
std::uint64_t fingerprintOf(const Bytes& bytes) {
    // The product wraps modulo 2^64 by design. Empty input leaves this starting value, which is
    // why it appears as the fingerprint of a damaged stream that decodes to nothing.
    std::uint64_t hash = 14695981039346656037u;
    for (unsigned char byte : bytes) {
        hash = (hash ^ byte) * 1099511628211u;
    }
    return hash;
}

struct Vector {
    std::string input;
    Codes codes;
    Bytes stream;
};

TEST_F(XCodecLZWTest, ShortInputsGiveTheirKnownStreams) {
    // For "ABABABA" the four 9-bit codes make 36 bits, so the fifth byte, 0x20, holds the last
    // four bits and four zeros.
    const Vector vectors[] = {
        {"A", {65}, {0x20, 0x80}},
        {"AB", {65, 66}, {0x20, 0x90, 0x80}},
        {"ABABABA", {65, 66, 256, 258}, {0x20, 0x90, 0xA0, 0x10, 0x20}},
        // Code 256 arrives before the decoder has defined it.
        {"aaa", {97, 256}, {0x30, 0xC0, 0x00}},
    };
    for (const Vector& vector : vectors) {
        const Bytes stream = encode(bytesOf(vector.input));
        EXPECT_EQ(stream, vector.stream) << vector.input;
        EXPECT_EQ(unpackCodes(stream), vector.codes) << vector.input;
        // Decodes the literal stream, not the one just produced, so a fault in the encoder does
        // not hide or cause one here.
        EXPECT_EQ(decode(vector.stream), bytesOf(vector.input)) << vector.input;
    }
}

TEST_F(XCodecLZWTest, GeneratedInputsKeepTheirStreamsByteForByte) {
    Bytes fewBytes = randomBytes(150000, 21);
    for (unsigned char& byte : fewBytes) {
        byte = static_cast<unsigned char>(byte % 5);
    }
    // Streams and fingerprints as the codec has always written them: any change of the
    // format shows here, even one that the model of the format shares.
    const struct {
        const char* name;
        Bytes input;
        // The run can be worked out by hand: its codes stand for 1, 2, 3 and more bytes, so 446 of
        // them cover 99681 bytes and one more covers the rest. 256 * 9 + 191 * 10 = 4214 bits,
        // which fill 527 bytes.
        std::size_t length;
        std::uint64_t fingerprint;
    } cases[] = {
        {"text", wordySample(300000, 11), 76320, 6417581227866321210u},
        {"random", randomBytes(200000, 12), 273956, 636831245854735170u},
        {"five bytes", fewBytes, 52028, 7899339547905491957u},
        {"run", Bytes(100000, 'r'), 527, 16066430761406841527u},
    };
    for (const auto& sample : cases) {
        SCOPED_TRACE(sample.name);
        const Bytes stream = encode(sample.input);
        EXPECT_EQ(stream.size(), sample.length);
        EXPECT_EQ(fingerprintOf(stream), sample.fingerprint);
    }
}

TEST_F(XCodecLZWTest, DamagedStreamsDecodeAsTheyAlwaysHave) {
    // Two bytes overwritten turn codes into others, undefined ones, or a string where a cycle
    // must start with a literal (a cycle is 5408 bytes); where decoding stops, what it kept and
    // what it read are pinned.
    const Bytes stream = encode(wordySample(60000, 13));
    const struct {
        std::size_t offset;
        unsigned char value;
        // Counts up to the end of the code that stopped decoding, rounded up to whole bytes. With
        // the first two bytes set to 0xFF, the first code reads as 511, which is undefined, and
        // its 9 bits take 2 bytes.
        std::uint32_t consumed;
        std::size_t decoded;
        std::uint64_t fingerprint;
    } cases[] = {
        {0, 0xFF, 2, 0, 14695981039346656037u},
        {1, 0xFF, 3, 1, 12638202593718436950u},
        {5408, 0xFF, 5410, 21614, 15779189984566490093u},
        {5430, 0xFF, 5432, 21634, 6037187434143408391u},
        {10830, 0xFF, 10832, 43156, 3612913099861977885u},
        {3000, 0x00, 15180, 59997, 10667279918061972258u},
        {9000, 0x55, 15180, 59966, 12956726610356947873u},
        {15179, 0xFF, 15180, 59993, 17445582524630286773u},
    };
    for (const auto& sample : cases) {
        SCOPED_TRACE(sample.offset);
        Bytes damaged = stream;
        // The second condition lets an offset at the last byte overwrite that byte alone.
        for (std::size_t i = sample.offset; i < sample.offset + 2 && i < damaged.size(); ++i) {
            damaged[i] = sample.value;
        }
        KWByteBuffer source(damaged.data(), static_cast<std::uint32_t>(damaged.size()));
        KWByteBuffer target;
        codec.decode(source, target);
        const Bytes output(target.getBuffer(), target.getBuffer() + target.getWritePosition());
        EXPECT_EQ(source.getReadPosition(), sample.consumed) << "the bytes of the codes read";
        EXPECT_EQ(output.size(), sample.decoded);
        EXPECT_EQ(fingerprintOf(output), sample.fingerprint);
    }
}

TEST_F(XCodecLZWTest, EmptyInputGivesEmptyStreamAndBack) {
    Bytes none;
    KWByteBuffer source;
    KWByteBuffer target;
    // Encoding nothing still reports success.
    EXPECT_TRUE(codec.encode(source, target));
    EXPECT_EQ(target.getWritePosition(), 0u);
    codec.decode(source, target);
    EXPECT_EQ(target.getWritePosition(), 0u);
}

TEST_F(XCodecLZWTest, LongInputFollowsTheWidthScheduleAcrossResets) {
    const Bytes input = wordySample(400000, 1);
    const Bytes stream = encode(input);
    const Codes codes = modelEncode(input);
    // More than 15360 codes put the sample into at least a fifth cycle, with all four widths used
    // in each full one.
    ASSERT_GT(codes.size(), 4 * cycleLength) << "the sample must cross several resets";

    EXPECT_EQ(stream, packCodes(codes));
    EXPECT_EQ(unpackCodes(stream), codes);
    for (std::size_t cycle = 0; cycle < codes.size(); cycle += cycleLength) {
        EXPECT_LT(codes[cycle], 256u) << "cycle at code " << cycle << " starts with a literal";
    }
    EXPECT_EQ(decode(stream), input);
}

TEST_F(XCodecLZWTest, DecoderFollowsAnIndependentlyBuiltStream) {
    const Bytes input = wordySample(100000, 2);
    const Codes codes = modelEncode(input);
    // Checks the model against itself first, so that a failure of the next line points to the
    // codec.
    ASSERT_EQ(modelDecode(codes), input);
    EXPECT_EQ(decode(packCodes(codes)), input);
}

TEST_F(XCodecLZWTest, RandomInputsRoundTrip) {
    std::mt19937 random(3);
    for (int round = 0; round < 60; ++round) {
        // The length can be 0, and an alphabet of 1 below turns the input into a run of zero
        // bytes. The seeds are fixed, so a failing round can be repeated by its number.
        const std::size_t length = random() % 30000;
        // Few distinct bytes make long strings and the one-step-ahead code; many make resets
        // with short strings.
        Bytes input = randomBytes(length, static_cast<unsigned>(round));
        const unsigned alphabet = 1 + random() % 256;
        for (unsigned char& byte : input) {
            byte = static_cast<unsigned char>(byte % alphabet);
        }
        const Bytes stream = encode(input);
        ASSERT_EQ(unpackCodes(stream), modelEncode(input)) << "round " << round;
        ASSERT_EQ(decode(stream), input) << "round " << round;
    }
}

TEST_F(XCodecLZWTest, RepetitiveInputsFollowTheModelAndRoundTrip) {
    // Runs make every code one step ahead and strings of hundreds of bytes; their streams are
    // a fraction of a percent of the output, so a fresh decoder's output block has to grow.
    const Bytes run(300000, 'r');
    Bytes period(200000);
    for (std::size_t i = 0; i < period.size(); ++i) {
        period[i] = static_cast<unsigned char>("abc"[i % 3]);
    }
    // Random bytes match little, so the noise uses up several cycles and the run then begins in a
    // dictionary that is already in use.
    Bytes noiseThenRun = randomBytes(40000, 7);
    noiseThenRun.insert(noiseThenRun.end(), 100000, 'x');
    const struct {
        const char* name;
        const Bytes& input;
    } cases[] = {{"run", run}, {"period", period}, {"noise then run", noiseThenRun}};
    for (const auto& sample : cases) {
        // A codec that has already decoded a long output might have a large enough block, so each
        // sample gets a new one.
        XCodecLZW fresh;
        const Bytes stream = encodeWith(fresh, sample.input);
        EXPECT_EQ(stream, packCodes(modelEncode(sample.input))) << sample.name;
        EXPECT_EQ(decodeWith(fresh, stream), sample.input) << sample.name;
    }
}

TEST_F(XCodecLZWTest, CodecObjectIsReusableBetweenCalls) {
    const Bytes first = wordySample(20000, 4);
    const Bytes second = bytesOf("ABABABA");
    encode(first);
    // A dictionary left over from the first input would give longer matches and so other codes
    // than the known stream.
    EXPECT_EQ(encode(second), (Bytes{0x20, 0x90, 0xA0, 0x10, 0x20}));
    decode(encode(first));
    EXPECT_EQ(decode(Bytes{0x20, 0x90, 0xA0, 0x10, 0x20}), second);
}

TEST_F(XCodecLZWTest, UndefinedCodeStopsDecodingAndKeepsTheOutput) {
    // 65, then 300 while only 256 is next.
    EXPECT_EQ(decode(packCodes({65, 300, 66})), bytesOf("A"));
}

TEST_F(XCodecLZWTest, CycleThatDoesNotStartWithALiteralStopsDecoding) {
    EXPECT_EQ(decode(packCodes({256, 65})), Bytes{});

    const Bytes input = wordySample(200000, 5);
    Codes codes = modelEncode(input);
    ASSERT_GT(codes.size(), cycleLength + 10);
    const std::size_t firstCycle =
        modelDecode(Codes(codes.begin(), codes.begin() + cycleLength)).size();
    // 256 fits the 9 bits of this position, so the codes after it stay where they were. The
    // dictionary has just been reset, so the code has nothing to refer to, and only the output of
    // the first cycle remains.
    codes[cycleLength] = 256;
    const Bytes output = decode(packCodes(codes));
    EXPECT_EQ(output,
              Bytes(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(firstCycle)));
}

TEST_F(XCodecLZWTest, StreamEndingInsideACodeKeepsTheWholeCodesBeforeIt) {
    // One byte is less than a 9-bit code.
    EXPECT_EQ(decode(Bytes{0x20}), Bytes{});
    const Bytes input = wordySample(50000, 6);
    const Bytes stream = encode(input);
    for (std::size_t cut : {std::size_t{1}, std::size_t{2}, stream.size() / 2}) {
        const Bytes truncated(stream.begin(), stream.end() - static_cast<std::ptrdiff_t>(cut));
        const Codes whole = unpackCodes(truncated);
        EXPECT_EQ(decode(truncated), modelDecode(whole)) << "cut " << cut;
    }
}

TEST_F(XCodecLZWTest, OwnedTargetHoldsExactlyTheProducedBytes) {
    // Nothing follows the stream in its buffer, so the buffer decodes as it is.
    Bytes input = wordySample(30000, 8);
    KWByteBuffer source(input.data(), static_cast<std::uint32_t>(input.size()));
    KWByteBuffer stream;
    ASSERT_TRUE(codec.encode(source, stream));
    EXPECT_EQ(stream.getSize(), stream.getWritePosition());
    // The decoder below reads the same buffer without a rewind, so encoding must leave the read
    // position at the start.
    EXPECT_EQ(stream.getReadPosition(), 0u);
    KWByteBuffer output;
    codec.decode(stream, output);
    EXPECT_EQ(output.getSize(), output.getWritePosition());
    EXPECT_EQ(Bytes(output.getBuffer(), output.getBuffer() + output.getWritePosition()), input);
}

TEST_F(XCodecLZWTest, WrappedTargetKeepsWhatFits) {
    Bytes input = bytesOf("ABABABA");
    KWByteBuffer source(input.data(), static_cast<std::uint32_t>(input.size()));
    Bytes block(3, 0xEE);
    KWByteBuffer target(block.data(), static_cast<std::uint32_t>(block.size()));
    // The full stream has 5 bytes and the block holds 3. Encoding still returns true and keeps the
    // beginning.
    ASSERT_TRUE(codec.encode(source, target));
    EXPECT_EQ(block, (Bytes{0x20, 0x90, 0xA0}));

    Bytes stream{0x20, 0x90, 0xA0, 0x10, 0x20};
    KWByteBuffer encoded(stream.data(), static_cast<std::uint32_t>(stream.size()));
    // Sets the target back so that decoding writes over the block from its start. The codes give
    // "A", "B" and "AB", so the third string is cut in the middle.
    target.rewind();
    codec.decode(encoded, target);
    EXPECT_EQ(block, bytesOf("ABA"));
}

} // namespace
