#pragma once

#include <cstdint>

// An entry of the decoder's dictionary. Every string the decoder knows has already been
// written once to its output block (the literals to a row of all 256 bytes behind the room for
// the output), so an entry is just where one copy of its string lies there.
struct XDecodeDictionaryValue {
    // The offset of the string's first byte in the output block.
    std::uint32_t start = 0;
    // The number of bytes in the string.
    std::uint32_t length = 0;
};
