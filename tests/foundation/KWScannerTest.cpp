#include "foundation/KWScanner.h"

#include "foundation/KWString.h"
#include "tests/support/CaseName.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

struct ScanCase {
    const char* name;
    std::string input;
    char separator;
    std::vector<std::string> tokens;

    friend void PrintTo(const ScanCase& c, std::ostream* out) { *out << c.name; }
};

// Walks the whole text as a caller does: one call per token until the result is null.
std::vector<std::string> scanAll(const std::string& input, char separator) {
    const KWScanner scanner;
    KWString token;
    std::vector<std::string> tokens;
    const char* at = input.c_str();
    do {
        at = scanner.scanNextToken(at, token, separator);
        tokens.emplace_back(token);
        EXPECT_EQ(token.getLength(), static_cast<std::int32_t>(tokens.back().size()));
    } while (at != nullptr && tokens.size() <= input.size());
    return tokens;
}

class KWScannerTest : public testing::TestWithParam<ScanCase> {};

TEST_P(KWScannerTest, SplitsTheTextIntoItsTokens) {
    EXPECT_EQ(scanAll(GetParam().input, GetParam().separator), GetParam().tokens);
}

INSTANTIATE_TEST_SUITE_P(
    Comma, KWScannerTest,
    testing::Values(
        // Trailing spaces before a separator stay in the token.
        ScanCase{"SpacesSkippedBeforeATokenKeptAfterIt", "a, b ,c", ',', {"a", "b ", "c"}},
        ScanCase{"EmptyTokenBetweenSeparators", "a,,b", ',', {"a", "", "b"}},
        ScanCase{"SeparatorAtTheEnd", "a,", ',', {"a", ""}}, ScanCase{"EmptyText", "", ',', {""}},
        ScanCase{"OnlySpaces", "   ", ',', {""}},
        ScanCase{"QuotedSeparator", "\"x,y\",z", ',', {"x,y", "z"}},
        // The last character before the separator is the one left out.
        ScanCase{"SpaceAfterTheClosingQuote", "\"x,y\" ,z", ',', {"x,y\"", "z"}},
        // An unterminated quote takes the rest of the text and loses its last character.
        ScanCase{"UnterminatedQuote", "\"abc,def", ',', {"abc,de"}},
        ScanCase{"LoneQuote", "\"", ',', {""}},
        ScanCase{"EscapedQuoteInsideQuotes", "\"a\\\"b,c\",d", ',', {"a\"b,c", "d"}},
        ScanCase{"EscapedParenthesesAndBackslash", "\\(x\\)\\\\,y", ',', {"(x)\\", "y"}},
        ScanCase{"BackslashBeforeAnotherCharacterStays", "a\\nb", ',', {"a\\nb"}},
        ScanCase{"BackslashDoesNotEscapeTheSeparator", "a\\,b", ',', {"a\\", "b"}},
        ScanCase{"TabIsNotSkipped", "\tx, y", ',', {"\tx", "y"}},
        ScanCase{
            "QuoteInsideATokenQuotesTheSeparator", "mid\"dle,x\",y", ',', {"mid\"dle,x\"", "y"}},
        // An escape cut off by the end of a quoted token keeps its backslash.
        ScanCase{"EscapeCutOffByTheClosingQuote", "\"ab\\\"", ',', {"ab\\"}}),
    test_support::CaseName());

INSTANTIATE_TEST_SUITE_P(
    Space, KWScannerTest,
    testing::Values(ScanCase{"RunOfSpacesIsOneSeparator", "a b   c", ' ', {"a", "b", "c"}},
                    ScanCase{"TrailingSpaceEndsWithAnEmptyToken", "  a b ", ' ', {"a", "b", ""}}),
    test_support::CaseName());

// The token's block is sized for the raw token, quotes and escapes included, whatever is kept of
// it: setSize(raw length + 1), which grows a fresh 33-byte block to raw length + 2.
struct RoomCase {
    std::string input;
    std::int32_t blockSize;
};

TEST(KWScannerTest, MakesRoomForTheRawTokenWithItsQuotesAndEscapes) {
    const std::string forty(40, 'x');
    const std::string thirtyOne(31, 'x');
    const RoomCase cases[] = {
        {forty, 42},
        {"\"" + forty + "\"", 44},           // 40 characters kept of 42
        {"\"" + forty + "\\(\",z", 46},      // 41 kept of 44
        {"\"" + thirtyOne + "\" ,z", 36},    // 32 kept of 34
        {"\"" + thirtyOne + "\"", 35},       // 31 kept of 33: room beyond the fresh block
        {std::string(30, 'x') + "\\\\", 33}, // 31 kept of 32: the fresh block holds it
    };
    const KWScanner scanner;
    for (const auto& [input, blockSize] : cases) {
        KWString token;
        scanner.scanNextToken(input.c_str(), token, ',');
        EXPECT_EQ(token.getSize(), blockSize) << input;
    }
}

TEST(KWScannerTest, PositionsPointIntoTheCallersText) {
    const KWScanner scanner;
    KWString token("left over");
    const char* text = "a, b ,c";
    const char* next = scanner.scanNextToken(text, token, ',');
    EXPECT_EQ(next, text + 3);
    EXPECT_STREQ(token, "a");
    EXPECT_EQ(scanner.scanNextToken(nullptr, token, ','), nullptr);
    EXPECT_EQ(token.getLength(), 0);
}

} // namespace
