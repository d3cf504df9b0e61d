/*
 * Turns UTF-8 bytes into cells with known column widths. The constructor decodes one sequence at a
 * time and adds cells through append, which keeps width_ equal to their sum; the cutting methods
 * build shorter texts the same way. splitLines returns views into its argument, whose bytes must
 * outlive them.
 */
#include "platform/toolbox/terminal/ScreenText.h"

#include <cwchar>
#include <optional>

namespace platform::toolbox::terminal {

namespace {

constexpr wchar_t kReplacement = L'\uFFFD';
constexpr wchar_t kEllipsis = L'\u2026';

// One UTF-8 sequence from the front of `bytes`, which it consumes; nothing (and one byte
// consumed) for a byte that does not start a well-formed sequence.
std::optional<char32_t> decode(std::string_view& bytes) {
    const auto lead = static_cast<unsigned char>(bytes[0]);
    std::size_t length = 0;
    char32_t code = 0;
    // The smallest value that needs this many bytes. The bytes C0 80 decode to 0, below 0x80, and
    // are rejected as overlong.
    char32_t least = 0;
    if (lead < 0x80) {
        bytes.remove_prefix(1);
        return lead;
    }
    if ((lead & 0xE0) == 0xC0) {
        length = 2, code = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, code = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, code = lead & 0x07, least = 0x10000;
    }
    if (length == 0 || bytes.size() < length) {
        bytes.remove_prefix(1);
        return std::nullopt;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(bytes[i]);
        if ((next & 0xC0) != 0x80) {
            // Only the lead byte is dropped, so decoding resumes at the byte that broke the
            // sequence: C3 41 gives U+FFFD, then A.
            bytes.remove_prefix(1);
            return std::nullopt;
        }
        code = code << 6 | (next & 0x3F);
    }
    // Overlong forms, surrogates and values beyond Unicode are not characters.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        bytes.remove_prefix(1);
        return std::nullopt;
    }
    bytes.remove_prefix(length);
    return code;
}

} // namespace

ScreenText::ScreenText(std::string_view utf8) {
    while (!utf8.empty()) {
        const auto code = decode(utf8);
        auto character = static_cast<wchar_t>(code.value_or(kReplacement));
        if (character == L'\t')
            character = L' ';
        const int columns = wcwidth(character);
        if (columns == 0 && !cells_.empty()) {
            cells_.back().glyph += character;
            continue;
        }
        // Control characters (wcwidth gives -1) come here, and so does a combining mark with no
        // cell before it to join.
        if (columns <= 0)
            append({std::wstring(1, kReplacement), 1});
        else
            append({std::wstring(1, character), columns});
    }
}

void ScreenText::append(Cell cell) {
    width_ += cell.width;
    cells_.push_back(std::move(cell));
}

std::vector<std::string_view> ScreenText::splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n' && text[i] != '\r')
            continue;
        lines.push_back(text.substr(start, i - start));
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    // Runs even when nothing is left, so a text ending in a break yields a final empty line.
    lines.push_back(text.substr(start));
    return lines;
}

ScreenText ScreenText::cut(int columns) const {
    return width_ <= columns ? *this : endedByEllipsis(columns);
}

ScreenText ScreenText::endedByEllipsis(int columns) const {
    ScreenText shown;
    if (columns <= 0)
        return shown;
    const int room = columns - 1; // the ellipsis takes the last column
    for (const Cell& cell : cells_) {
        // Three wide characters cut to 4 columns have room for 3: the first fits, the second would
        // reach 4, so the result is 3 columns with the ellipsis.
        if (shown.width_ + cell.width > room)
            break;
        shown.append(cell);
    }
    shown.append({std::wstring(1, kEllipsis), 1});
    return shown;
}

} // namespace platform::toolbox::terminal
