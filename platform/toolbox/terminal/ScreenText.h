#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform::toolbox::terminal {

// A text as the terminal shows it: a row of character cells, each one or two columns wide. The
// model's texts are UTF-8 bytes; bytes that are not UTF-8, and control characters, show as
// U+FFFD, so that nothing moves the cursor behind the drawing's back. Widths are those of the
// process's character type (LC_CTYPE), which the front end sets to UTF-8.
class ScreenText {
public:
    struct Cell {
        std::wstring glyph; // one spacing character and the combining marks that follow it
        int width;          // columns: 1 or 2
    };

    ScreenText() = default;
    explicit ScreenText(std::string_view utf8);

    // The lines of a text: "\r\n", "\n" and "\r" each end one. A text without a break is one
    // line; the empty text is one empty line.
    static std::vector<std::string_view> splitLines(std::string_view text);

    [[nodiscard]] const std::vector<Cell>& cells() const { return cells_; }
    [[nodiscard]] int width() const { return width_; }

    // The text cut to at most `columns` columns. A text that does not fit loses its tail and
    // ends in "…"; a wide character that would straddle the edge is left out whole.
    [[nodiscard]] ScreenText cut(int columns) const;
    // The text cut so that it and a final "…" fit into `columns` columns: for a text that goes on
    // beyond what is shown.
    [[nodiscard]] ScreenText endedByEllipsis(int columns) const;

private:
    void append(Cell cell);

    std::vector<Cell> cells_;
    int width_ = 0;
};

} // namespace platform::toolbox::terminal
