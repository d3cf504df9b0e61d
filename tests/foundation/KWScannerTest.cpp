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
