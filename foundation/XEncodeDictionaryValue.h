#pragma once

#include <cstdint>

// A code of the encoder's dictionary: the string of its parent plus one byte. The code itself
// lives in the encoder's table of children at (parent, suffix); the entry remembers that slot
// so that a reset can clear exactly the slots of its cycle.
struct XEncodeDictionaryValue {
    // The code whose string is this one without its last byte.
    std::uint16_t parent = 0;
    // The last byte of the code's string.
    std::uint8_t suffix = 0;
};
