/*
 * Runs the string class and the free character helpers over tables of inputs and compares text,
 * length, size or sign with literals. Targets that receive a result start out with stale text, so
 * a call that leaves its target alone is caught. Two tests also pass one object as both source and
 * target. The tables fix the answers for negative counts, null pointers and bytes above 0x7F, so
 * they have to change together with the behaviour they describe.
 */
#include "foundation/KWString.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

// Copies the characters so that EXPECT_EQ compares contents, not pointers. The copy ends at the
// first NUL, so anything stored behind one would not show here.
std::string text(const KWString& s) {
    return std::string(static_cast<const char*>(s));
}

} // namespace

// The size is 33 plus the count, with a negative count taken as 0: three times 'x' gives 36, -2
// times gives 33. The length follows the text instead, so ten NULs give length 0 but size 43.
TEST(KWStringUtilities, RepeatedCharacterConstructor) {
    struct Case {
        char ch;
        int count;
        const char* expected;
        int expectedSize;
    };
    for (const Case c : {Case{'x', 3, "xxx", 36}, Case{'x', 0, "", 33}, Case{'x', -2, "", 33},
                         Case{'\0', 10, "", 43}}) {
        SCOPED_TRACE(::testing::Message() << int{c.ch} << " x " << c.count);
        const KWString s(c.ch, c.count);
        EXPECT_EQ(text(s), c.expected);
        EXPECT_EQ(s.getLength(), static_cast<int>(std::strlen(c.expected)));
        EXPECT_EQ(s.getSize(), c.expectedSize);
    }
}

TEST(KWStringUtilities, AppendingNulLeavesTheTextAsItIs) {
    KWString s("ab");
    // If the NUL were stored as a character, 'c' would land behind a terminator and the text would
    // still read "ab".
    s += '\0';
    s += 'c';
    EXPECT_EQ(text(s), "abc");
    EXPECT_EQ(s.getLength(), 3);
}

TEST(KWStringUtilities, CaseMappingTouchesOnlyAsciiLetters) {
    // The two bytes above 0x7F must pass through both mappings unchanged. The '!' also ends the
    // escape \xC4, because a hex digit in its place would be read as part of the number.
    KWString s("aZ09_\xE9\xC4!");
    s.uppercase();
    EXPECT_EQ(text(s), "AZ09_\xE9\xC4!");
    s.lowercase();
    EXPECT_EQ(text(s), "az09_\xE9\xC4!");
}

TEST(KWStringUtilities, SubstringLeftAndRight) {
    const KWString source("abcdefg");
    struct Case {
        const char* operation;
        int start;
        int count;
        const char* expected;
    };
    // A count that runs past the end is clipped, and a start at or past the length of 7 gives an
    // empty text. A negative start moves to 0 without shortening the count: -4 with count 2 gives
    // "ab". The start is not used for left and right.
    for (const Case c :
         {Case{"substring", 2, 3, "cde"}, Case{"substring", 5, 10, "fg"},
          Case{"substring", 7, 1, ""}, Case{"substring", 8, 1, ""}, Case{"substring", 0, 0, ""},
          Case{"substring", -4, 2, "ab"}, Case{"left", 0, 0, ""}, Case{"left", 0, 3, "abc"},
          Case{"right", 0, 3, "efg"}, Case{"right", 0, 10, "abcdefg"}, Case{"right", 0, 0, ""}}) {
        KWString out("old text");
        if (std::strcmp(c.operation, "substring") == 0) {
            source.substring(out, c.start, c.count);
        } else if (std::strcmp(c.operation, "left") == 0) {
            source.left(out, c.count);
        } else {
            source.right(out, c.count);
        }
        EXPECT_EQ(text(out), c.expected) << c.operation << " " << c.start << " " << c.count;
    }
    // With one object as source and target, the characters must be taken before the old text is
    // given up.
    KWString self("abcdefg");
    self.substring(self, 2, 3);
    EXPECT_EQ(text(self), "cde");
}

TEST(KWStringUtilities, CopyString) {
    const KWString s("abcdef");
    const auto copy = s.copyString();
    EXPECT_STREQ(copy.get(), "abcdef");

    struct Case {
        int max;
        const char* expected;
    };
    // A maximum of -1 means no limit, while -7 gives an empty text like 0. The maximum does not
    // count the terminator: 3 writes "abc" and a NUL, four bytes in all.
    for (const Case c : {Case{3, "abc"}, Case{-1, "abcdef"}, Case{6, "abcdef"}, Case{10, "abcdef"},
                         Case{0, ""}, Case{-7, ""}}) {
        SCOPED_TRACE(c.max);
        char dest[16];
        std::memset(dest, '#', sizeof dest);
        EXPECT_EQ(s.copyString(dest, c.max), dest);
        EXPECT_STREQ(dest, c.expected) << c.max;
        // The byte after the terminator must still hold the fill character, so the copy may not
        // pad the rest of the buffer as strncpy does.
        EXPECT_EQ(dest[std::strlen(c.expected) + 1], '#') << c.max;
    }
    EXPECT_EQ(s.copyString(nullptr, 3), nullptr);
}

TEST(KWStringUtilities, Match) {
    const KWString s("abcdcd");
    EXPECT_EQ(s.match("cd"), 2);
    EXPECT_EQ(s.match("x"), -1);
    // An empty pattern matches at the start. The next pattern agrees with the whole text and then
    // goes on, so the search must not take the end of the text for a match.
    EXPECT_EQ(s.match(""), 0);
    EXPECT_EQ(s.match("abcdcdx"), -1);
}

TEST(KWStringUtilities, GetTokenSkipsRunsOfDelimiters) {
    // Each call takes the token off the front of the string: after "a" the string is " b,,c",
    // after "b" it is ",c", and after "c" it is empty.
    KWString s("a, b,,c");
    const KWString delimiters(", ");
    KWString token("stale");
    for (const char* expected : {"a", "b", "c"}) {
        ASSERT_TRUE(s.getToken(delimiters, token));
        EXPECT_EQ(text(token), expected);
    }
    EXPECT_EQ(text(s), "");
    EXPECT_FALSE(s.getToken(delimiters, token));
    EXPECT_EQ(text(token), "");

    KWString onlyDelimiters(" ,, ");
    token.assign("stale");
    // When there is no token, the output is emptied but the string keeps its delimiters.
    EXPECT_FALSE(onlyDelimiters.getToken(delimiters, token));
    EXPECT_EQ(text(token), "");
    EXPECT_EQ(text(onlyDelimiters), " ,, ");

    // The delimiter that ends a token goes; the ones after it wait for the next call.
    KWString rest("one,  two");
    ASSERT_TRUE(rest.getToken(delimiters, token));
    EXPECT_EQ(text(rest), "  two");
}

TEST(KWStringUtilities, AsNumericReadsUnitLetters) {
    struct Case {
        const char* input;
        double expected;
    };
    // M and m multiply by a million and T by a thousand, also after a space, so "1.5 MHz" gives
    // 1500000. A k is no multiplier here: "10 kHz" stays 10. Text without a leading number gives
    // 0.
    for (const Case c : {Case{"2.5M", 2500000.0}, Case{"-3T", -3000.0}, Case{"1e-3", 0.001},
                         Case{"+7", 7.0}, Case{"abc", 0.0}, Case{"1.5 MHz", 1500000.0},
                         Case{"10 kHz", 10.0}, Case{"", 0.0}, Case{"4m", 4000000.0}}) {
        EXPECT_DOUBLE_EQ(KWString(c.input).asNumeric(), c.expected) << c.input;
    }
}

TEST(KWStringUtilities, AsNumericStaysInsideItsWorkingBuffer) {
    // 255 digits then a unit letter: the numeric text would need 257 characters.
    const KWString digits((std::string(255, '1') + "MMMM").c_str());
    EXPECT_TRUE(std::isfinite(digits.asNumeric()));
    // 255 ones are about 1.1e254, so the bound still holds if one digit is cut off, but not if two
    // are.
    EXPECT_GT(digits.asNumeric(), 1e253);
    const KWString units(std::string(400, 'M').c_str());
    EXPECT_EQ(units.asNumeric(), 0.0);
}

TEST(KWStringUtilities, ToStringAndScanInt) {
    KWString s("old");
    EXPECT_EQ(text(s.toString(std::int32_t{-42})), "-42");
    EXPECT_EQ(text(s.toString(std::int16_t{-1})), "-1");
    EXPECT_EQ(text(s.toString(INT32_MIN)), "-2147483648");
    // The size is still 36, which is 33 plus the three characters of "old", although the text now
    // has 11 characters: a result that fits does not change the size.
    EXPECT_EQ(s.getSize(), 36);

    struct Case {
        const char* input;
        std::int32_t expected;
    };
    // Leading blanks are skipped and reading stops at the first character that is no digit. Values
    // outside 32 bits stop at the nearer limit and do not wrap.
    for (const Case c :
         {Case{"  42abc", 42}, Case{"-17", -17}, Case{"+5", 5}, Case{"x1", 0}, Case{"", 0},
          Case{"99999999999", INT32_MAX}, Case{"-99999999999", INT32_MIN}}) {
        EXPECT_EQ(KWString(c.input).scanInt(), c.expected) << c.input;
    }
}

TEST(KWStringUtilities, Replace) {
    struct Case {
        const char* input;
        const char* find;
        const char* with;
        const char* expected;
    };
    // Inserted text is not searched again, or replacing "a" by "aa" would not end. An empty or
    // null search text changes nothing, and a null replacement deletes the matches. The last case
    // grows the text from 2 to 36 characters.
    for (const Case c :
         {Case{"aba", "a", "aa", "aabaa"}, Case{"ababx", "ab", "", "x"},
          Case{"abc", "", "x", "abc"}, Case{"", "a", "b", ""}, Case{"abc", "z", "y", "abc"},
          Case{"abc", nullptr, "y", "abc"}, Case{"a-b-c", "-", nullptr, "abc"},
          Case{"xx", "x", "a long replacement", "a long replacementa long replacement"}}) {
        KWString s(c.input);
        s.replace(c.find, c.with);
        EXPECT_EQ(text(s), c.expected) << c.input;
    }
    // Many occurrences: the result is built once, not regrown per occurrence.
    KWString many(std::string(10000, 'a').c_str());
    many.replace("a", "bc");
    std::string expected;
    for (int i = 0; i < 10000; ++i) {
        expected += "bc";
    }
    EXPECT_EQ(text(many), expected);
}

TEST(KWStringUtilities, StrcmpAndStricmpSigns) {
    const KWString s("Hello");
    EXPECT_EQ(s.strcmp("Hello"), 0);
    EXPECT_LT(s.strcmp("hello"), 0);
    // Any text sorts after null here, which is the reverse of cfStricmp, where null comes last.
    EXPECT_GT(s.strcmp(nullptr), 0);
    EXPECT_EQ(s.stricmp("hELLO"), 0);
    EXPECT_EQ(s.stricmp("help"), -1);
}

TEST(KWStringUtilities, ToHexString) {
    struct Case {
        const char* input;
        const char* expected;
    };
    // Bytes from 0x80 up are negative where char is signed, so they must be converted as unsigned
    // to give two digits each.
    for (const Case c :
         {Case{"\x4A\xE9", "4AE9"}, Case{"", ""}, Case{"\x01\x7F\x80\xFF", "017F80FF"}}) {
        KWString out("previous");
        KWString(c.input).toHexString(out);
        EXPECT_EQ(text(out), c.expected);
    }
    // The result is twice as long as the source, so writing it in place from the front would
    // overwrite the 'B' before it is read.
    KWString self("AB");
    self.toHexString(self);
    EXPECT_EQ(text(self), "4142");
}

TEST(CharacterClasses, DigitsAndLettersOverEveryByte) {
    // The accented bytes that cfIsAlpha accepts, kept apart from the implementation. The loop
    // below compares all bytes from 1 to 255, so adding or dropping a letter there needs the same
    // change here.
    const unsigned char accented[] = {
        0xEB, 0xCB, 0xE4, 0xF6, 0xFC, 0xE1, 0xE9, 0xED, 0xF3, 0xFA, 0xE0, 0xE8, 0xEC, 0xF2,
        0xF9, 0xE2, 0xEA, 0xEE, 0xF4, 0xFB, 0xE7, 0xC4, 0xD6, 0xDC, 0xC1, 0xC9, 0xCD, 0xD3,
        0xDA, 0xC0, 0xC8, 0xCC, 0xD2, 0xD9, 0xC2, 0xCA, 0xCE, 0xD4, 0xDB, 0xC7, 0xDF};
    for (int b = 1; b < 256; ++b) {
        const char ch = static_cast<char>(b);
        const bool ascii = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
        const bool letter = ascii || std::memchr(accented, b, sizeof accented) != nullptr;
        EXPECT_EQ(cfIsDigit(ch), b >= '0' && b <= '9') << std::hex << b;
        EXPECT_EQ(cfIsAlpha(ch), letter) << std::hex << b;
        EXPECT_EQ(cfIsCSymbol(ch), letter || b == '_') << std::hex << b;
        // Only A to Z are mapped. Accented capitals such as 0xC4 count as letters but come back
        // unchanged.
        EXPECT_EQ(cfToLower(ch), b >= 'A' && b <= 'Z' ? static_cast<char>(b + 32) : ch)
            << std::hex << b;
    }
    // Letters of Latin-1 that are not in the table.
    for (const unsigned char b : {0xEF, 0xF1, 0xE5, 0xE3, 0xF5, 0xF8, 0xE6, 0xFF}) {
        EXPECT_FALSE(cfIsAlpha(static_cast<char>(b))) << std::hex << int{b};
    }
}

TEST(CharacterClasses, CaseInsensitiveComparisons) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    // The result is exactly -1, 0 or 1. Accented letters are not folded, so 0xE9 and 0xC9 differ.
    // Two nulls are equal, and a single null sorts after the other text.
    for (const Case c : {Case{"Hello", "hello", 0}, Case{"abc", "abd", -1}, Case{"abd", "ABC", 1},
                         Case{"ab", "ABC", -1}, Case{"ABC", "ab", 1}, Case{"abc", "ABD", -1},
                         Case{"", "", 0}, Case{"\xE9", "\xC9", 1}, Case{nullptr, nullptr, 0},
                         Case{nullptr, "a", 1}, Case{"a", nullptr, -1}}) {
        EXPECT_EQ(cfStricmp(c.a, c.b), c.expected)
            << (c.a ? c.a : "null") << " : " << (c.b ? c.b : "null");
    }
    struct PrefixCase {
        const char* a;
        const char* b;
        unsigned long n;
        int expected;
    };
    // Only the first n characters count: "abcX" and "ABCY" are equal for 3 and differ for 4. A
    // count beyond the end stops at the terminator, and a count of 0 makes any two texts here
    // equal.
    for (const PrefixCase c : {PrefixCase{"abcX", "ABCY", 3, 0}, PrefixCase{"abcX", "ABCY", 4, -1},
                               PrefixCase{"ab", "ab", 10, 0}, PrefixCase{"ab", "abc", 10, -1},
                               PrefixCase{"b", "A", 0, 0}, PrefixCase{nullptr, nullptr, 5, 0},
                               PrefixCase{nullptr, "a", 5, 1}, PrefixCase{"a", nullptr, 5, -1}}) {
        SCOPED_TRACE(::testing::Message()
                     << (c.a ? c.a : "null") << " : " << (c.b ? c.b : "null") << " : " << c.n);
        EXPECT_EQ(cfStrnicmp(c.a, c.b, c.n), c.expected);
    }
}

TEST(CharacterClasses, CallerBufferHelpers) {
    char dest[32] = "start";
    EXPECT_EQ(qv_strcat(dest, "-more"), dest);
    EXPECT_STREQ(dest, "start-more");
    // The return value counts the characters without the terminator. Neither helper is told the
    // size of dest, so the caller must provide room for the result.
    EXPECT_EQ(qvSPrintf(dest, "%d:%s:%02X", 7, "x", 0xA), 6);
    EXPECT_STREQ(dest, "7:x:0A");
}
