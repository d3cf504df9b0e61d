/*
 * Checks how ScreenText splits text into lines, decodes bytes into terminal cells and cuts the
 * result to a number of columns. Each test runs a table of cases through a fixture that first sets
 * a UTF-8 character type. Glyphs and widths are compared separately, because one character may
 * take two columns and a combining mark none.
 */
#include "platform/toolbox/terminal/ScreenText.h"

#include <clocale>
#include <gtest/gtest.h>

namespace {

using platform::toolbox::terminal::ScreenText;

std::wstring shown(const ScreenText& text) {
    std::wstring out;
    for (const auto& cell : text.cells())
        out += cell.glyph;
    return out;
}

class ScreenTextTest : public ::testing::Test {
protected:
    // Widths come from the character type, which the front end makes UTF-8.
    void SetUp() override { ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr); }
};

TEST_F(ScreenTextTest, SplitsLinesAtEveryKindOfBreak) {
    struct Case {
        std::string text;
        std::vector<std::string_view> lines;
    };
    // A carriage return with its line feed is one break, and a break at the end still opens an
    // empty last line. Empty text gives one empty line, not none.
    const Case cases[] = {
        {"", {""}},           {"one", {"one"}},
        {"a\nb", {"a", "b"}}, {"a\r\nb", {"a", "b"}},
        {"a\rb", {"a", "b"}}, {"a\n\nb", {"a", "", "b"}},
        {"a\n", {"a", ""}},   {"a\n\r\nb", {"a", "", "b"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ScreenText::splitLines(c.text), c.lines) << c.text;
}

TEST_F(ScreenTextTest, DecodesUtf8AndReplacesWhatCannotBeShown) {
    struct Case {
        std::string bytes;
        std::wstring glyphs;
        int width;
    };
    // Each byte that cannot be decoded gets its own replacement of one column, so the three
    // surrogate bytes give width 3. The literals are split after \xFF because a following b would
    // be read as another hex digit.
    const Case cases[] = {
        {"Quit", L"Quit", 4},
        {"Settings\xE2\x80\xA6", L"Settings\u2026", 9},
        {"\xE6\x9B\xB4\xE6\x96\xB0", L"\u66F4\u65B0", 4}, // two wide characters
        {"e\xCC\x81", L"e\u0301", 1},                     // a combining mark joins its base
        {"a\xFF"
         "b",
         L"a\uFFFD"
         "b",
         3},                                        // not UTF-8
        {"\xC0\xAF", L"\uFFFD\uFFFD", 2},           // overlong form
        {"\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD", 3}, // a surrogate
        {"\xE2\x80", L"\uFFFD\uFFFD", 2},           // cut short
        {"a\x1B[2Jb", L"a\uFFFD[2Jb", 6},           // no escape reaches the terminal
        {"a\tb", L"a b", 3},
    };
    for (const auto& c : cases) {
        const ScreenText text(c.bytes);
        EXPECT_EQ(shown(text), c.glyphs) << c.bytes;
        EXPECT_EQ(text.width(), c.width) << c.bytes;
    }
}

TEST_F(ScreenTextTest, CutsToTheColumnsWithAnEllipsisAndNeverSplitsAWideCharacter) {
    struct Case {
        std::string bytes;
        int columns;
        std::wstring glyphs;
    };
    // The ellipsis takes a column of its own: Update in 5 keeps four letters.
    const Case cases[] = {
        {"Update", 6, L"Update"},
        {"Update", 10, L"Update"},
        {"Update", 5, L"Upda\u2026"},
        {"Update", 1, L"\u2026"},
        {"Update", 0, L""},
        {"a\xE6\x9B\xB4"
         "b",
         3, L"a\u2026"}, // the wide character would straddle the edge
        {"a\xE6\x9B\xB4"
         "b",
         4, L"a\u66F4b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.bytes << " in " << c.columns);
        const ScreenText cut = ScreenText(c.bytes).cut(c.columns);
        EXPECT_EQ(shown(cut), c.glyphs) << c.bytes << " in " << c.columns;
        // At most, not equal: the wide character dropped at 3 columns leaves a width of 2.
        EXPECT_LE(cut.width(), std::max(c.columns, 0));
    }
    // The ellipsis is added even when the text fits; with 4 columns it costs the last letter.
    EXPECT_EQ(shown(ScreenText("Done").endedByEllipsis(10)), L"Done\u2026");
    EXPECT_EQ(shown(ScreenText("Done").endedByEllipsis(4)), L"Don\u2026");
}

} // namespace
