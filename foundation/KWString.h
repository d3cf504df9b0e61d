#pragma once

#include "foundation/KWObject.h"

#include <cstdint>
#include <cstring>
#include <memory>

// Heap-backed, NUL-terminated byte string with a cached length.
//
// Block policy (the whole of it): a fresh or cleared string has a zero-filled 33-byte block;
// construction from n characters allocates n + 33 bytes; assign reuses the block when the
// text fits and otherwise allocates n + 33; setSize(m) above the current size allocates
// m + 1; appending text that does not fit grows to length + n + 3; appending one character
// to a full block grows to 2 * length + 1. Blocks never shrink except through clear.
//
// Writers that fill the block directly make room with setLength or setSize first, write
// through the pointer, and then re-establish the length with setLength or countLength.
class KWString : public KWObject {
public:
    KWString();
    KWString(const KWString& other);
    // A null text gives the empty string. Inline, so that the length of a literal is known
    // when the program is compiled.
    KWString(const char* text)
        : KWString(Span{text == nullptr ? "" : text, text == nullptr ? 0 : std::strlen(text)}) {}
    // count copies of ch; count <= 0 gives the empty string, ch NUL an empty text in a
    // block of count + 33 bytes.
    KWString(char ch, std::int32_t count);
    ~KWString() override = default;

    KWString& operator=(const KWString& other);

    // Releases the block and installs a fresh 33-byte one.
    void clear();
    std::int32_t getLength() const { return length; }
    // Bytes allocated in the block; lets callers and tests see the block policy at work.
    std::int32_t getSize() const { return size; }
    // The block itself; valid until the next operation that replaces it.
    operator char const*() const { return buffer.get(); }

    // A null text counts as the empty text. The text may be a suffix of this string's own.
    void assign(const char* text) {
        if (text == nullptr) {
            text = "";
        }
        assignBytes(text, std::strlen(text));
    }
    void assign(const KWString& other);
    // A null text changes nothing. Appending the string's own text doubles it.
    KWString& operator+=(const char* text) {
        if (text != nullptr) {
            appendBytes(text, std::strlen(text));
        }
        return *this;
    }
    KWString& operator+=(const KWString& other);
    // Doubles a full block, so that building a text character by character is amortised
    // constant time per character. The text ends at its first NUL, so appending NUL leaves
    // it unchanged.
    KWString& operator+=(char ch) {
        if (ch == '\0') {
            return *this;
        }
        if (size <= length + 1) {
            growForCharacter();
        }
        char* block = buffer.get();
        block[length] = ch;
        ++length;
        block[length] = '\0';
        return *this;
    }

    // Makes sure the block has at least n bytes; negative n counts as 0.
    KWString& setSize(std::int32_t n);
    // Cuts the text to n characters or pads it with spaces; negative n counts as 0.
    KWString& setLength(std::int32_t n);
    // Recounts the length from the block (bytes before the first NUL).
    void countLength();

    // White space is what cfIsSpace says it is.
    KWString& trimLeft();
    KWString& trimRight();
    KWString& trim();

    // -1, 0 or +1, bytes compared as unsigned values. A plain KWObject is equal in order
    // to every string, as it is to every object.
    std::int32_t compare(const KWObject& other) const override;

    // The text becomes the formatted result, cut at 2047 characters. The string's own text
    // may be one of the arguments.
    [[gnu::format(printf, 2, 3)]] KWString& printf(const char* format, ...);

    // Pascal string: length byte (at most 255), the characters, zero bytes after them.
    void toStr255(unsigned char (&out)[256]) const;
    void asString(const unsigned char (&in)[256]);

    // a to z become A to Z, and back; every other byte is left alone.
    KWString& uppercase();
    KWString& lowercase();

    // out receives up to count characters from start; a start past the end or a count
    // <= 0 gives the empty text, a negative start counts as 0. out may be this string.
    void substring(KWString& out, std::int32_t start, std::int32_t count) const;
    void left(KWString& out, std::int32_t count) const;
    void right(KWString& out, std::int32_t count) const;

    // A fresh copy of the text with its terminator.
    std::unique_ptr<char[]> copyString() const;
    // Copies the whole text (max -1, or the text fits in max) or its first max characters,
    // then a NUL; max below -1 counts as 0. A null dest gives null.
    char* copyString(char* dest, std::int32_t max) const;

    // Position of the first occurrence, -1 if there is none, 0 for an empty or null needle.
    std::int32_t match(const char* needle) const;

    // Removes the first token from the string into token. Runs of delimiters never give
    // empty tokens; false (and an empty token) when only delimiters remain.
    bool getToken(const KWString& delimiters, KWString& token);

    // The number the text denotes: digits, sign, point and exponent are kept, M stands for
    // E6 and T for E3, everything else is skipped. 0.0 without digits.
    double asNumeric() const;

    KWString& toString(std::int32_t value);
    KWString& toString(std::int16_t value);

    // Replaces every occurrence of find by with; the inserted text is never searched again.
    // An empty or null find changes nothing; a null with counts as the empty text.
    KWString& replace(const char* find, const char* with);

    // Case-sensitive comparison; only the sign is meaningful. A null other is the empty text.
    int strcmp(const char* other) const;
    // cfStricmp of the text and other.
    int stricmp(const char* other) const;

    // The decimal integer at the start of the text after white space; 0 when there is none,
    // clamped to the 32-bit range.
    std::int32_t scanInt() const;

    // Two upper-case hexadecimal digits per byte. out may be this string.
    void toHexString(KWString& out) const;

private:
    // n bytes of a text without NUL bytes, never null.
    struct Span {
        const char* text;
        std::size_t n;
    };
    explicit KWString(Span text);
    // Inline, so that a literal's text is copied with a few stores.
    void assignBytes(const char* text, std::size_t n) {
        if (n < static_cast<std::size_t>(size)) {
            // memmove: the text may be a suffix of this string's own.
            std::memmove(buffer.get(), text, n + 1);
            length = static_cast<std::int32_t>(n);
        } else {
            assignToFreshBlock(text, n);
        }
    }
    void assignToFreshBlock(const char* text, std::size_t n);
    void appendBytes(const char* text, std::size_t n);
    // A fresh block of newSize bytes holding the text; the old block goes only once the new
    // one is complete, so a failed allocation leaves the string as it was.
    void growTo(std::int32_t newSize);
    void growForCharacter();

    std::unique_ptr<char[]> buffer;
    std::int32_t size = 0;
    std::int32_t length = 0;
};

// White space: 0x09 to 0x0D, 0x20, 0x81 to 0x85, 0x87 to 0x90 and 0x93 to 0xA0.
bool cfIsSpace(char ch);
// 0 to 9.
bool cfIsDigit(char ch);
// a to z, A to Z and 41 accented Latin-1 letters (no others above 0x7F).
bool cfIsAlpha(char ch);
// cfIsAlpha or the underscore; digits are not symbol characters.
bool cfIsCSymbol(char ch);
// A to Z become a to z; every other byte, accented capitals included, is unchanged.
char cfToLower(char ch);
// -1, 0 or +1 over at most n characters, each mapped with cfToLower and compared as an
// unsigned byte. A null a sorts after everything but another null, which it equals.
int cfStrnicmp(const char* a, const char* b, unsigned long n);
// -1, 0 or +1 over whole texts; a text that equals the start of a longer one sorts first.
// Null texts order as in cfStrnicmp.
int cfStricmp(const char* a, const char* b);

// Formats into dest with the standard printf conversions and returns the number of
// characters written. No bounds check: dest must have room for the result and its NUL.
[[gnu::format(printf, 2, 3)]] int qvSPrintf(char* dest, const char* format, ...);
// Appends src to the text in dest, which must have room; returns dest.
char* qv_strcat(char* dest, const char* src);
