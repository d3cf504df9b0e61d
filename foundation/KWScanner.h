#pragma once

class KWString;

// Splits a NUL-terminated text into tokens, one per call; all progress lies in the position
// the caller passes back, so one scanner serves any number of texts and threads.
//
// Spaces are skipped before a token and after a separator (no other white space is). A
// double quote switches quoting on and off, and inside quotes the separator has no effect;
// a token that begins with a double quote loses its first and its last character. A
// backslash escapes a double quote, a backslash or a parenthesis and is dropped from the
// token; before any other character it is an ordinary character.
class KWScanner {
public:
    KWScanner() = default;
    virtual ~KWScanner() = default;

    // Puts the next token of input into token and returns where the following one begins,
    // or null when the text is used up (after its last token, or for a null input).
    const char* scanNextToken(const char* input, KWString& token, char separator) const;
};
