#pragma once

#include <cstdint>

// A node of the encoder's dictionary tree: the string of its parent plus one byte. The 256
// literals are the roots. Nodes live in one block indexed by code, so a node's code is its
// index and its links are codes: 0 stands for none, since code 0 is a literal and never
// anybody's child.
struct XEncodeDictionaryValue {
    // The last byte of the node's string.
    std::uint16_t suffix = 0;
    // The first node whose string is this one plus a byte.
    std::uint16_t firstChild = 0;
    // The next node with the same parent.
    std::uint16_t nextSibling = 0;
};
