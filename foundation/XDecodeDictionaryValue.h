#pragma once

#include <cstdint>

// An entry of the decoder's dictionary, in a block indexed by code. Its string is read by
// following prefix down to a literal (a code below 256, which has no prefix) and taking
// the suffix bytes in the reverse order of that walk.
struct XDecodeDictionaryValue {
    // The code of the string without its last byte; unused for a literal.
    std::uint16_t prefix = 0;
    // The last byte of the entry's string.
    std::uint8_t suffix = 0;
};
