#include "foundation/KWString.h"

#include <algorithm>
#include <array>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr std::int32_t emptyBlockSize = 33;
// Fresh blocks carry this many bytes beyond the text so that short appends fit.
constexpr std::int32_t spareBytes = 32;
constexpr std::size_t printfBufferSize = 2048;
constexpr std::size_t numericBufferSize = 256;

// Block sizes are 32-bit; a text that cannot be described by one cannot be allocated.
std::int32_t checkedSize(std::int64_t bytes) {
    if (bytes > INT32_MAX) {
        throw std::bad_alloc();
    }
    return static_cast<std::int32_t>(bytes);
}

// A block made for a text of n characters: the text, its terminator and the spare bytes.
std::int32_t freshSize(std::int32_t n) {
    return checkedSize(std::int64_t{n} + spareBytes + 1);
}

std::int32_t textLength(const char* text) {
    return text == nullptr ? 0 : checkedSize(static_cast<std::int64_t>(std::strlen(text)));
}

unsigned char byteOf(char ch) {
    return static_cast<unsigned char>(ch);
}

// A zero-filled block of blockSize bytes beginning with the n bytes of text.
std::unique_ptr<char[]> makeBlock(std::int32_t blockSize, const char* text, std::int32_t n) {
    std::unique_ptr<char[]> block(new char[static_cast<std::size_t>(blockSize)]);
    if (n > 0) {
        std::memcpy(block.get(), text, static_cast<std::size_t>(n));
    }
    std::memset(block.get() + n, 0, static_cast<std::size_t>(blockSize - n));
    return block;
}

// A block made for a text of n characters: the text, then the terminator and the spare
// bytes, all zero. The zeroed tail has a fixed size, which the compiler turns into a few
// stores; construction is the hottest path of the class.
inline std::unique_ptr<char[]> makeFreshBlock(const char* text, std::int32_t n) {
    std::unique_ptr<char[]> block(new char[static_cast<std::size_t>(freshSize(n))]);
    if (n > 0) {
        std::memcpy(block.get(), text, static_cast<std::size_t>(n));
    }
    std::memset(block.get() + n, 0, spareBytes + 1);
    return block;
}

constexpr std::array<bool, 256> spaceTable = [] {
    std::array<bool, 256> table{};
    for (int b = 0x09; b <= 0x0D; ++b) {
        table[b] = true;
    }
    table[0x20] = true;
    for (int b = 0x81; b <= 0x85; ++b) {
        table[b] = true;
    }
    for (int b = 0x87; b <= 0x90; ++b) {
        table[b] = true;
    }
    for (int b = 0x93; b <= 0xA0; ++b) {
        table[b] = true;
    }
    return table;
}();

// Latin-1 letters above 0x7F that count as letters; no others do.
constexpr unsigned char accentedLetters[] = {
    0xEB, 0xCB,                   // ë Ë
    0xE4, 0xF6, 0xFC,             // ä ö ü
    0xE1, 0xE9, 0xED, 0xF3, 0xFA, // á é í ó ú
    0xE0, 0xE8, 0xEC, 0xF2, 0xF9, // à è ì ò ù
    0xE2, 0xEA, 0xEE, 0xF4, 0xFB, // â ê î ô û
    0xE7,                         // ç
    0xC4, 0xD6, 0xDC,             // Ä Ö Ü
    0xC1, 0xC9, 0xCD, 0xD3, 0xDA, // Á É Í Ó Ú
    0xC0, 0xC8, 0xCC, 0xD2, 0xD9, // À È Ì Ò Ù
    0xC2, 0xCA, 0xCE, 0xD4, 0xDB, // Â Ê Î Ô Û
    0xC7, 0xDF,                   // Ç ß
};
static_assert(sizeof(accentedLetters) == 41);

constexpr std::array<bool, 256> alphaTable = [] {
    std::array<bool, 256> table{};
    for (int b = 'a'; b <= 'z'; ++b) {
        table[b] = true;
    }
    for (int b = 'A'; b <= 'Z'; ++b) {
        table[b] = true;
    }
    for (unsigned char b : accentedLetters) {
        table[b] = true;
    }
    return table;
}();

char asciiUpper(char ch) {
    return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
}

int sign(int value) {
    return (value > 0) - (value < 0);
}

// Number conversions must not follow the user's locale: "1.5" is one and a half everywhere.
locale_t cLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t{});
    return locale;
}

} // namespace

KWString::KWString() : buffer(makeBlock(emptyBlockSize, nullptr, 0)), size(emptyBlockSize) {}

// The copy starts uncounted, as every new object does.
KWString::KWString(const KWString& other)
    : KWString(Span{other.buffer.get(), static_cast<std::size_t>(other.length)}) {}

// The length is checked before anything is allocated; the members are built in place.
KWString::KWString(Span text)
    : buffer(makeFreshBlock(text.text, checkedSize(static_cast<std::int64_t>(text.n)))),
      size(static_cast<std::int32_t>(text.n) + spareBytes + 1),
      length(static_cast<std::int32_t>(text.n)) {}

KWString::KWString(char ch, std::int32_t count) {
    if (count <= 0) {
        buffer = makeBlock(emptyBlockSize, nullptr, 0);
        size = emptyBlockSize;
        return;
    }
    size = freshSize(count);
    buffer.reset(new char[static_cast<std::size_t>(size)]);
    std::memset(buffer.get(), ch, static_cast<std::size_t>(size));
    buffer[count] = '\0';
    length = ch == '\0' ? 0 : count;
}

KWString& KWString::operator=(const KWString& other) {
    assign(other);
    return *this;
}

void KWString::clear() {
    buffer = makeBlock(emptyBlockSize, nullptr, 0);
    size = emptyBlockSize;
    length = 0;
}

void KWString::assignToFreshBlock(const char* text, std::size_t n) {
    const std::int32_t newLength = checkedSize(static_cast<std::int64_t>(n));
    buffer = makeFreshBlock(text, newLength);
    size = newLength + spareBytes + 1;
    length = newLength;
}

void KWString::assign(const KWString& other) {
    if (&other != this) {
        assignBytes(other.buffer.get(), static_cast<std::size_t>(other.length));
    }
}

void KWString::appendBytes(const char* text, std::size_t n) {
    const std::int64_t newLength = std::int64_t{length} + checkedSize(static_cast<std::int64_t>(n));
    if (newLength >= size) {
        // Built in a fresh block while the old one, which text may lie in, is still there.
        const std::int32_t newSize = checkedSize(newLength + 3);
        std::unique_ptr<char[]> block = makeBlock(newSize, buffer.get(), length);
        std::memcpy(block.get() + length, text, static_cast<std::size_t>(n));
        buffer = std::move(block);
        size = newSize;
    } else {
        std::memcpy(buffer.get() + length, text, static_cast<std::size_t>(n));
        buffer[static_cast<std::size_t>(newLength)] = '\0';
    }
    length = static_cast<std::int32_t>(newLength);
}

KWString& KWString::operator+=(const KWString& other) {
    appendBytes(other.buffer.get(), static_cast<std::size_t>(other.length));
    return *this;
}

void KWString::growTo(std::int32_t newSize) {
    buffer = makeBlock(newSize, buffer.get(), length);
    size = newSize;
}

void KWString::growForCharacter() {
    growTo(checkedSize(std::int64_t{length} * 2 + 1));
}

KWString& KWString::setSize(std::int32_t n) {
    if (n < 0) {
        n = 0;
    }
    if (size < n) {
        // Direct writers may have changed the text; what is in the block counts.
        countLength();
        growTo(checkedSize(std::int64_t{n} + 1));
    }
    return *this;
}

KWString& KWString::setLength(std::int32_t n) {
    if (n < 0) {
        n = 0;
    }
    if (n <= length) {
        buffer[n] = '\0';
        length = n;
        return *this;
    }
    // Padding is an append of spaces and grows the block as appending does.
    if (n >= size) {
        growTo(checkedSize(std::int64_t{n} + 3));
    }
    std::memset(buffer.get() + length, ' ', static_cast<std::size_t>(n - length));
    buffer[n] = '\0';
    length = n;
    return *this;
}

void KWString::countLength() {
    const std::size_t n = strnlen(buffer.get(), static_cast<std::size_t>(size));
    if (n == static_cast<std::size_t>(size)) {
        // A writer filled the whole block: keep the terminator inside it.
        buffer[size - 1] = '\0';
        length = size - 1;
    } else {
        length = static_cast<std::int32_t>(n);
    }
}

KWString& KWString::trimLeft() {
    std::int32_t start = 0;
    while (start < length && cfIsSpace(buffer[start])) {
        ++start;
    }
    if (start > 0) {
        std::memmove(buffer.get(), buffer.get() + start,
                     static_cast<std::size_t>(length - start) + 1);
        length -= start;
    }
    return *this;
}

KWString& KWString::trimRight() {
    std::int32_t end = length;
    while (end > 0 && cfIsSpace(buffer[end - 1])) {
        --end;
    }
    return setLength(end);
}

KWString& KWString::trim() {
    return trimLeft().trimRight();
}

std::int32_t KWString::compare(const KWObject& other) const {
    const auto* text = dynamic_cast<const KWString*>(&other);
    if (text == nullptr) {
        return 0;
    }
    // Comparing the terminator too puts a prefix before the longer text.
    const std::size_t n = static_cast<std::size_t>(std::min(length, text->length)) + 1;
    return sign(std::memcmp(buffer.get(), text->buffer.get(), n));
}

KWString& KWString::printf(const char* format, ...) {
    // Formatting comes first so that the string's own text may be an argument.
    char work[printfBufferSize];
    std::va_list args;
    va_start(args, format);
    const int written = std::vsnprintf(work, sizeof work, format, args);
    va_end(args);
    if (written < 0) {
        work[0] = '\0';
    }
    setLength(0);
    return *this += work;
}

void KWString::toStr255(unsigned char (&out)[256]) const {
    std::memset(out, 0, sizeof out);
    const std::int32_t n = std::min<std::int32_t>(length, 255);
    out[0] = static_cast<unsigned char>(n);
    std::memcpy(out + 1, buffer.get(), static_cast<std::size_t>(n));
}

void KWString::asString(const unsigned char (&in)[256]) {
    setLength(256);
    const std::size_t n = in[0];
    std::memcpy(buffer.get(), in + 1, n);
    buffer[n] = '\0';
    countLength();
}

KWString& KWString::uppercase() {
    std::transform(buffer.get(), buffer.get() + length, buffer.get(), asciiUpper);
    return *this;
}

KWString& KWString::lowercase() {
    std::transform(buffer.get(), buffer.get() + length, buffer.get(), cfToLower);
    return *this;
}

void KWString::substring(KWString& out, std::int32_t start, std::int32_t count) const {
    start = std::max(start, 0);
    if (start > length || count <= 0) {
        out.setLength(0);
        return;
    }
    out.assign(buffer.get() + start);
    if (out.length > count) {
        out.setLength(count);
    }
}

void KWString::left(KWString& out, std::int32_t count) const {
    substring(out, 0, count);
}

void KWString::right(KWString& out, std::int32_t count) const {
    if (count <= 0) {
        out.setLength(0);
    } else if (length <= count) {
        out.assign(*this);
    } else {
        substring(out, length - count, count);
    }
}

std::unique_ptr<char[]> KWString::copyString() const {
    auto copy = std::make_unique<char[]>(static_cast<std::size_t>(length) + 1);
    std::memcpy(copy.get(), buffer.get(), static_cast<std::size_t>(length) + 1);
    return copy;
}

char* KWString::copyString(char* dest, std::int32_t max) const {
    if (dest == nullptr) {
        return nullptr;
    }
    if (max == -1 || length <= max) {
        std::memcpy(dest, buffer.get(), static_cast<std::size_t>(length) + 1);
    } else {
        max = std::max(max, 0);
        std::memcpy(dest, buffer.get(), static_cast<std::size_t>(max));
        dest[max] = '\0';
    }
    return dest;
}

std::int32_t KWString::match(const char* needle) const {
    if (needle == nullptr) {
        return 0;
    }
    const char* found = std::strstr(buffer.get(), needle);
    return found == nullptr ? -1 : static_cast<std::int32_t>(found - buffer.get());
}

bool KWString::getToken(const KWString& delimiters, KWString& token) {
    // A copy, so that token and delimiters may be this string and no state outlives the call.
    KWString work(*this);
    char* text = work.buffer.get();
    const std::size_t start = std::strspn(text, delimiters);
    if (text[start] == '\0') {
        token.setLength(0);
        return false;
    }
    const std::size_t end = start + std::strcspn(text + start, delimiters);
    const bool lastToken = text[end] == '\0';
    text[end] = '\0';
    token.assign(text + start);
    if (lastToken) {
        setLength(0);
    } else {
        assign(text + end + 1);
    }
    return true;
}

double KWString::asNumeric() const {
    char work[numericBufferSize];
    std::size_t used = 0;
    const std::int32_t examined = std::min<std::int32_t>(length, numericBufferSize);
    for (std::int32_t i = 0; i < examined; ++i) {
        const char ch = buffer[i];
        char piece[2] = {ch, '\0'};
        std::size_t pieceLength = 0;
        if (cfIsDigit(ch) || ch == '-' || ch == '.' || ch == 'E' || ch == 'e') {
            pieceLength = 1;
        } else if (ch == 'M' || ch == 'm') {
            piece[0] = 'E';
            piece[1] = '6';
            pieceLength = 2;
        } else if (ch == 'T' || ch == 't') {
            piece[0] = 'E';
            piece[1] = '3';
            pieceLength = 2;
        }
        // Unit letters add two characters each; what does not fit is left off whole.
        if (used + pieceLength >= sizeof work) {
            break;
        }
        std::memcpy(work + used, piece, pieceLength);
        used += pieceLength;
    }
    work[used] = '\0';
    return strtod_l(work, nullptr, cLocale());
}

KWString& KWString::toString(std::int32_t value) {
    setSize(32);
    std::snprintf(buffer.get(), static_cast<std::size_t>(size), "%d", value);
    countLength();
    return *this;
}

KWString& KWString::toString(std::int16_t value) {
    return toString(std::int32_t{value});
}

KWString& KWString::replace(const char* find, const char* with) {
    if (find == nullptr || *find == '\0' || length == 0) {
        return *this;
    }
    if (with == nullptr) {
        with = "";
    }
    const std::int32_t findLength = textLength(find);
    const std::int32_t withLength = textLength(with);
    std::int64_t occurrences = 0;
    for (const char* at = std::strstr(buffer.get(), find); at != nullptr;
         at = std::strstr(at + findLength, find)) {
        ++occurrences;
    }
    if (occurrences == 0) {
        return *this;
    }
    // Room for the whole result up front keeps many replacements linear.
    KWString result;
    result.setSize(checkedSize(length + occurrences * (withLength - findLength) + 1));
    const char* rest = buffer.get();
    for (const char* at = std::strstr(rest, find); at != nullptr; at = std::strstr(rest, find)) {
        result.appendBytes(rest, static_cast<std::size_t>(at - rest));
        result.appendBytes(with, static_cast<std::size_t>(withLength));
        rest = at + findLength;
    }
    result.appendBytes(rest, static_cast<std::size_t>(buffer.get() + length - rest));
    assign(result);
    return *this;
}

int KWString::strcmp(const char* other) const {
    return std::strcmp(buffer.get(), other == nullptr ? "" : other);
}

int KWString::stricmp(const char* other) const {
    return cfStricmp(buffer.get(), other);
}

std::int32_t KWString::scanInt() const {
    // strtol, not sscanf: a number outside the range must not be undefined behaviour.
    const long value = strtol_l(buffer.get(), nullptr, 10, cLocale());
    return static_cast<std::int32_t>(std::clamp<long>(value, INT32_MIN, INT32_MAX));
}

void KWString::toHexString(KWString& out) const {
    if (&out == this) {
        const KWString source(*this);
        source.toHexString(out);
        return;
    }
    static constexpr char digits[] = "0123456789ABCDEF";
    out.setLength(checkedSize(std::int64_t{length} * 2));
    char* hex = out.buffer.get();
    for (std::int32_t i = 0; i < length; ++i) {
        const unsigned char b = byteOf(buffer[i]);
        hex[2 * i] = digits[b >> 4];
        hex[2 * i + 1] = digits[b & 0x0F];
    }
}

bool cfIsSpace(char ch) {
    return spaceTable[byteOf(ch)];
}

bool cfIsDigit(char ch) {
    return ch >= '0' && ch <= '9';
}

bool cfIsAlpha(char ch) {
    return alphaTable[byteOf(ch)];
}

bool cfIsCSymbol(char ch) {
    return ch == '_' || cfIsAlpha(ch);
}

char cfToLower(char ch) {
    return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
}

int cfStrnicmp(const char* a, const char* b, unsigned long n) {
    if (a == nullptr) {
        return b == nullptr ? 0 : 1;
    }
    if (b == nullptr) {
        return -1;
    }
    for (unsigned long i = 0; i < n; ++i) {
        const unsigned char ca = byteOf(cfToLower(a[i]));
        const unsigned char cb = byteOf(cfToLower(b[i]));
        if (ca != cb) {
            return ca < cb ? -1 : 1;
        }
        if (ca == '\0') {
            return 0;
        }
    }
    return 0;
}

int cfStricmp(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) {
        return cfStrnicmp(a, b, 0);
    }
    const std::size_t na = std::strlen(a);
    const std::size_t nb = std::strlen(b);
    const int prefix = cfStrnicmp(a, b, std::min(na, nb));
    if (prefix != 0) {
        return prefix;
    }
    return (na > nb) - (na < nb);
}

int qvSPrintf(char* dest, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    const int written = std::vsprintf(dest, format, args);
    va_end(args);
    return written;
}

char* qv_strcat(char* dest, const char* src) {
    return std::strcat(dest, src);
}
