#include "foundation/KWScanner.h"

#include "foundation/KWString.h"

#include <algorithm>
#include <cstddef>
#include <limits>

namespace {

constexpr char space = ' ';
constexpr char quote = '"';
constexpr char backslash = '\\';

bool isEscapable(char ch) {
    return ch == quote || ch == backslash || ch == '(' || ch == ')';
}

bool isEscape(const char* at, const char* end) {
    return at[0] == backslash && at + 1 < end && isEscapable(at[1]);
}

const char* skipSpaces(const char* at) {
    while (*at == space) {
        ++at;
    }
    return at;
}

// The end of the raw token that starts at start: the separator outside quotes, or the end
// of the text. Escape pairs are passed whole, so an escaped quote never switches quoting.
const char* findTokenEnd(const char* start, char separator) {
    bool quoted = false;
    const char* at = start;
    while (*at != '\0') {
        if (*at == backslash) {
            at += isEscapable(at[1]) ? 2 : 1;
        } else if (*at == quote) {
            quoted = !quoted;
            ++at;
        } else if (!quoted && *at == separator) {
            break;
        } else {
            ++at;
        }
    }
    return at;
}

// A string holds at most INT32_MAX - 1 characters; a longer token is cut.
constexpr std::ptrdiff_t longest = std::numeric_limits<std::int32_t>::max() - 1;

// Copies [first, last) into token without the backslashes of its escape pairs. The token's block
// already has room for them.
void copyUnescaped(const char* first, const char* last, KWString& token) {
    last = first + std::min(last - first, longest);
    char* out = const_cast<char*>(static_cast<const char*>(token));
    while (first < last) {
        if (isEscape(first, last)) {
            ++first;
        }
        *out++ = *first++;
    }
    *out = '\0';
    token.countLength();
}

} // namespace

const char* KWScanner::scanNextToken(const char* input, KWString& token, char separator) const {
    token.setLength(0);
    if (input == nullptr) {
        return nullptr;
    }
    const char* start = skipSpaces(input);
    const char* end = findTokenEnd(start, separator);
    // Room for the raw token, quotes and escapes included, whatever is kept of it.
    token.setSize(static_cast<std::int32_t>(std::min(end - start, longest)) + 1);
    if (*start == quote) {
        copyUnescaped(start + 1, std::max(start + 1, end - 1), token);
    } else {
        copyUnescaped(start, end, token);
    }
    if (*end == '\0') {
        return nullptr;
    }
    return skipSpaces(end + 1);
}
