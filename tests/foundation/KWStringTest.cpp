/*
 * Checks the text, length and block size of KWString through construction, assignment, appending,
 * trimming, formatting and conversion to and from Pascal strings. Expected sizes are exact numbers
 * because the block size depends on the operation that made it: construction adds 33 to the text
 * length, appending text adds 3, and a block that is large enough is kept. Several tests feed a
 * string its own text, where the source may be overwritten or replaced during the copy. The
 * helpers text, expectValid and expectEmptyBlock read the string through its conversion to const
 * char*.
 */
#include "foundation/KWString.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

std::string text(const KWString& s) {
    return std::string(static_cast<const char*>(s));
}

// The string's own invariants: the terminator at length, no NUL before it, room for both.
void expectValid(const KWString& s) {
    const char* bytes = s;
    // A fatal failure leaves only this helper, which is enough to keep strlen off a null pointer;
    // the calling test goes on.
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(std::strlen(bytes), static_cast<std::size_t>(s.getLength()));
    EXPECT_GE(s.getSize(), s.getLength() + 1);
    EXPECT_GE(s.getSize(), 33);
}

// Stricter than expectValid: the block must have exactly the smallest size.
void expectEmptyBlock(const KWString& s) {
    EXPECT_EQ(s.getLength(), 0);
    EXPECT_EQ(s.getSize(), 33);
    EXPECT_EQ(*static_cast<const char*>(s), '\0');
}

} // namespace

TEST(KWStringBlocks, EmptyStringsHaveA33ByteBlock) {
    expectEmptyBlock(KWString());
    expectEmptyBlock(KWString(static_cast<const char*>(nullptr)));
    KWString assigned;
    assigned.assign(static_cast<const char*>(nullptr));
    expectEmptyBlock(assigned);
    // Starts from a block of 133 bytes, so the check shows that clear goes back to 33, whereas
    // assigning a short text keeps the large block.
    KWString cleared(std::string(100, 'x').c_str());
    cleared.clear();
    expectEmptyBlock(cleared);
}

TEST(KWStringBlocks, ConstructionAllocatesTheTextPlus33) {
    const KWString made("hello");
    EXPECT_EQ(made.getSize(), 5 + 33);
    // NOLINTNEXTLINE(performance-unnecessary-copy-initialization): the copy is under test.
    const KWString copied(made);
    EXPECT_EQ(text(copied), "hello");
    EXPECT_EQ(copied.getSize(), 5 + 33);
    EXPECT_EQ(copied.getReferences(), 0);
    // The copy has a block of its own, so changing one string cannot alter the other.
    EXPECT_NE(static_cast<const char*>(copied), static_cast<const char*>(made));
    // Fresh blocks are zero beyond the text.
    const char* bytes = made;
    for (int i = made.getLength(); i < made.getSize(); ++i) {
        EXPECT_EQ(bytes[i], '\0') << i;
    }
}

TEST(KWStringBlocks, AssignReusesTheBlockWhileTheTextFits) {
    struct Case {
        int characters;
        int expectedSize;
    };
    // 32 characters and the terminator fill the 33 bytes exactly. One more character needs 34, and
    // the new block gets 33 + 33 = 66.
    for (const Case c : {Case{0, 33}, Case{32, 33}, Case{33, 66}}) {
        SCOPED_TRACE(c.characters);
        KWString s;
        s.assign(std::string(static_cast<std::size_t>(c.characters), 'a').c_str());
        EXPECT_EQ(s.getLength(), c.characters);
        EXPECT_EQ(s.getSize(), c.expectedSize) << c.characters;
        expectValid(s);
    }
    KWString big(std::string(100, 'b').c_str());
    big.assign("short");
    EXPECT_EQ(text(big), "short");
    // The block from construction, 100 + 33, stays although five characters would need far less.
    EXPECT_EQ(big.getSize(), 133);
}

TEST(KWStringBlocks, AppendingTextGrowsToLengthPlusThree) {
    KWString s;
    s += std::string(40, 'c').c_str();
    EXPECT_EQ(s.getLength(), 40);
    EXPECT_EQ(s.getSize(), 43);
    s += "";
    // Null counts as empty text, so neither the length nor the block changes.
    s += static_cast<const char*>(nullptr);
    EXPECT_EQ(s.getLength(), 40);
    EXPECT_EQ(s.getSize(), 43);
    s += "d"; // 41 < 43 still fits
    EXPECT_EQ(s.getSize(), 43);
    expectValid(s);
}

TEST(KWStringBlocks, AppendingCharactersDoublesOnlyAFullBlock) {
    KWString s;
    for (int i = 0; i < 40; ++i) {
        s += static_cast<char>('a' + i % 26);
        // After step i the string holds i + 1 characters. With 32 the terminator still fits into
        // 33 bytes; the 33rd character forces the one growth, to 65, which lasts for the remaining
        // steps.
        EXPECT_EQ(s.getSize(), i + 1 < 33 ? 33 : 65) << i;
    }
    EXPECT_EQ(s.getLength(), 40);
    EXPECT_EQ(text(s), "abcdefghijklmnopqrstuvwxyzabcdefghijklmn");
    expectValid(s);
}

TEST(KWStringBlocks, SetSizeGrowsToMPlusOneAndNeverShrinks) {
    KWString s("abc");
    s.setSize(10);
    // The block from construction has 3 + 33 = 36 bytes, more than was asked for, so it stays.
    EXPECT_EQ(s.getSize(), 36);
    s.setSize(100);
    EXPECT_EQ(s.getSize(), 101);
    EXPECT_EQ(text(s), "abc");
    s.setSize(-5);
    s.setLength(1);
    EXPECT_EQ(s.getSize(), 101);
}

TEST(KWStringBlocks, SetSizeKeepsWhatADirectWriterPutInTheBlock) {
    KWString s;
    s.setSize(6);
    // Writes five characters without a terminator and behind the string's back. The text still
    // ends properly because the rest of the fresh block is zero.
    std::memcpy(const_cast<char*>(static_cast<const char*>(s)), "hello", 5);
    // Growth must carry over the bytes in the block and not just the recorded length's worth, and
    // the length has to be found again from the text.
    s.setSize(200);
    EXPECT_EQ(text(s), "hello");
    EXPECT_EQ(s.getLength(), 5);
}

TEST(KWString, SetLengthCutsOrPadsWithSpaces) {
    struct Case {
        int n;
        const char* expected;
    };
    for (const Case c :
         {Case{5, "abc  "}, Case{3, "abc"}, Case{2, "ab"}, Case{0, ""}, Case{-3, ""}}) {
        KWString s("abc");
        s.setLength(c.n);
        EXPECT_EQ(text(s), c.expected) << c.n;
        // None of these lengths needs more than 36 bytes, and shortening gives nothing back.
        EXPECT_EQ(s.getSize(), 36);
        expectValid(s);
    }
    KWString grown("abc");
    grown.setLength(50);
    EXPECT_EQ(text(grown), "abc" + std::string(47, ' '));
    // 50 + 3, the same margin as when text is appended.
    EXPECT_EQ(grown.getSize(), 53);
}

TEST(KWString, AssignAndAppendAcceptTheirOwnText) {
    KWString suffix("abcdef");
    // The source lies inside the target, so the characters move down by two over their own
    // beginning.
    suffix.assign(static_cast<const char*>(suffix) + 2);
    EXPECT_EQ(text(suffix), "cdef");

    KWString same("abc");
    same.assign(same);
    same = same;
    EXPECT_EQ(text(same), "abc");

    KWString doubledInPlace("abc");
    // The first character appended lands on the terminator of the source. A copy that ran until it
    // met a zero would not stop there, so the length has to be fixed beforehand.
    doubledInPlace += static_cast<const char*>(doubledInPlace);
    EXPECT_EQ(text(doubledInPlace), "abcabc");

    // Large enough that the copy's source is the block being replaced.
    const std::string half(30, 'q');
    KWString doubledGrown(half.c_str());
    doubledGrown += static_cast<const char*>(doubledGrown);
    EXPECT_EQ(text(doubledGrown), half + half);
    // 120 characters do not fit the 63-byte block made for 30, so the source sits in the block
    // that is being replaced.
    doubledGrown += doubledGrown;
    EXPECT_EQ(text(doubledGrown), half + half + half + half);
    expectValid(doubledGrown);
}

TEST(KWString, CountLengthStopsAtTheFirstNul) {
    KWString s;
    s.setLength(10);
    char* block = const_cast<char*>(static_cast<const char*>(s));
    // The zero lies inside the ten characters set above, so the recorded length is wrong until
    // countLength runs.
    std::memcpy(block, "ab\0cd", 5);
    s.countLength();
    EXPECT_EQ(s.getLength(), 2);
}

namespace {

// White space exactly as the character class defines it, written out independently.
bool isWhiteSpaceByte(int b) {
    return (b >= 0x09 && b <= 0x0D) || b == 0x20 || (b >= 0x81 && b <= 0x85) ||
           (b >= 0x87 && b <= 0x90) || (b >= 0x93 && b <= 0xA0);
}

} // namespace

TEST(KWString, TrimRemovesExactlyTheWhiteSpaceBytes) {
    for (int b = 0; b < 256; ++b) {
        EXPECT_EQ(cfIsSpace(static_cast<char>(b)), isWhiteSpaceByte(b)) << std::hex << b;
        // A zero byte would end the test text before its first character.
        if (b == 0) {
            continue;
        }
        // Two bytes in front and one behind, so trimming must repeat on the left and work at both
        // ends.
        const char around[] = {static_cast<char>(b), static_cast<char>(b), 'x',
                               static_cast<char>(b), '\0'};
        KWString s(around);
        s.trim();
        EXPECT_EQ(text(s), isWhiteSpaceByte(b) ? std::string("x") : std::string(around))
            << std::hex << b;
        // Trimming moves or cuts the text within its block, which keeps the size from
        // construction.
        EXPECT_EQ(s.getSize(), 4 + 33);
    }
}

TEST(KWString, TrimCases) {
    struct Case {
        const char* input;
        const char* expected;
    };
    // 0x85 and 0xA0 are white space, 0x80 and 0x86 are not. The x ends the hex escape before it
    // because it is not a hex digit.
    for (const Case c : {Case{"\t  \r\nhello \t\r\n", "hello"}, Case{" \t\r\n ", ""},
                         Case{"\x85\xA0x\xA0\x85", "x"}, Case{"\x80x\x86", "\x80x\x86"},
                         Case{"a b", "a b"}, Case{"", ""}}) {
        SCOPED_TRACE(c.input);
        KWString s(c.input);
        s.trim();
        EXPECT_EQ(text(s), c.expected) << c.input;
        expectValid(s);
    }
    KWString left("  a  ");
    left.trimLeft();
    EXPECT_EQ(text(left), "a  ");
    KWString right("  a  ");
    right.trimRight();
    EXPECT_EQ(text(right), "  a");
}

TEST(KWString, CompareOrdersBytesAsUnsignedValues) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    // 0xE9 is 233 and sorts after z, which is 122; as a signed char it would be -23 and sort
    // first. Results are exactly -1, 0 or 1, and a prefix sorts before the longer text.
    for (const Case c : {Case{"abc", "abd", -1}, Case{"b", "a", 1}, Case{"same", "same", 0},
                         Case{"A", "a", -1}, Case{"ab", "abc", -1}, Case{"abc", "ab", 1},
                         Case{"\xE9t\xE9", "zoo", 1}, Case{"", "", 0}, Case{"", "a", -1}}) {
        EXPECT_EQ(KWString(c.a).compare(KWString(c.b)), c.expected) << c.a << " : " << c.b;
    }
}

TEST(KWString, DifferentStringsAreUnequalInOrderButEqualByIsEqual) {
    const KWString a("one");
    const KWString b("two");
    EXPECT_NE(a.compare(b), 0);
    // The casts compare the strings as KWObject, where different texts count as equal. Use compare
    // to tell texts apart.
    EXPECT_TRUE(static_cast<const KWObject&>(a) == static_cast<const KWObject&>(b));
    // Comparing with an object that is not a string also gives 0, so 0 alone does not prove equal
    // text.
    EXPECT_EQ(a.compare(KWObject()), 0);
}

TEST(KWString, PrintfFormatsAndMayUseItsOwnText) {
    KWString s("hello");
    // The argument points into the string being replaced, so the result must be formatted before
    // the old text is touched.
    s.printf("%s!", static_cast<const char*>(s));
    EXPECT_EQ(text(s), "hello!");
    s.printf("%d-%05.1f-%c", 42, 3.14159, 'z');
    EXPECT_EQ(text(s), "42-003.1-z");
}

TEST(KWString, PrintfCutsALongResultAt2047Characters) {
    const std::string longText(3000, 'L');
    KWString s;
    s.printf("%s", longText.c_str());
    EXPECT_EQ(s.getLength(), 2047);
    EXPECT_EQ(text(s), longText.substr(0, 2047));
    expectValid(s);

    KWString own(longText.c_str());
    own.printf("<%s>", static_cast<const char*>(own));
    // The opening bracket takes one of the 2047 places, so 2046 characters follow and the closing
    // bracket is lost.
    EXPECT_EQ(text(own), "<" + longText.substr(0, 2046));
}

TEST(KWString, ToStr255WritesAPascalString) {
    unsigned char out[256];
    // Filled with a non-zero value so that the check for zeros after the text proves that toStr255
    // writes the whole 256 bytes.
    std::memset(out, 0xAA, sizeof out);
    KWString("abc").toStr255(out);
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(std::memcmp(out + 1, "abc", 3), 0);
    for (int i = 4; i < 256; ++i) {
        EXPECT_EQ(out[i], 0) << i;
    }

    std::string longText;
    for (int i = 0; i < 300; ++i) {
        longText += static_cast<char>('a' + i % 26);
    }
    KWString(longText.c_str()).toStr255(out);
    // The count is a single byte, so 300 characters are cut to 255, which fill the array behind
    // it.
    EXPECT_EQ(out[0], 255);
    EXPECT_EQ(std::memcmp(out + 1, longText.data(), 255), 0);
}

TEST(KWString, AsStringTakesThePascalStringsCharacters) {
    struct Case {
        unsigned char count;
        char bytes[12];
        const char* expected;
    };
    // The count limits the text, so the rest of hello world stays out, and a zero byte inside the
    // count ends it earlier: 5 with ab, zero, cd gives ab.
    for (const Case c :
         {Case{5, "hello world", "hello"}, Case{0, "ignored", ""}, Case{5, "ab\0cd", "ab"}}) {
        unsigned char in[256] = {};
        in[0] = c.count;
        std::memcpy(in + 1, c.bytes, sizeof c.bytes);
        KWString s("previous text");
        s.asString(in);
        EXPECT_EQ(text(s), c.expected);
        EXPECT_EQ(s.getLength(), static_cast<int>(std::strlen(c.expected)));
    }
    unsigned char full[256];
    std::memset(full, 'z', sizeof full);
    // Set after the fill, which also covers the count byte. With 255 characters the array has no
    // terminator, so only the count can end the copy.
    full[0] = 255;
    KWString s;
    s.asString(full);
    EXPECT_EQ(text(s), std::string(255, 'z'));
}
