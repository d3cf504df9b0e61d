#pragma once

#include <cstdint>

// A code of the encoder's dictionary: the string of its parent plus one byte. The code itself
// lives in the encoder's table of children; the entry remembers its slot there, so that a reset
// can clear exactly the slots of its cycle.
struct XEncodeDictionaryValue {
    // The parent's code shifted left by 8, or'ed with the last byte of the string. The parent
    // is also the code that was written when this one was assigned.
    std::uint32_t key = 0;
    // The code's slot in the table of children.
    std::uint32_t slot = 0;
};
