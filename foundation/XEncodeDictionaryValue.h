#pragma once

#include <cstdint>

// A node of the encoder's dictionary tree: the string of its parent plus one byte. The 256
// literals are the roots. Nodes live in one block indexed by code, so a node's code is its
// index and its links are codes: 0 stands for none, since code 0 is a literal and never
// anybody's child.
struct XEncodeDictionaryValue {
    static constexpr std::uint16_t noParent = 0xFFFF;

    // The last byte of the node's string.
    std::uint8_t suffix = 0;
    // Whether one of the node's children has lost its slot in the encoder's table of shortcuts
    // to another node, so that a child missing from the table may still be in the list.
    bool shortcutLost = false;
    // The node whose string is this one without its last byte; noParent for a literal. It lets
    // an entry of the encoder's table of the literals' children be checked against the node.
    std::uint16_t parent = noParent;
    // The first node whose string is this one plus a byte.
    std::uint16_t firstChild = 0;
    // The next node with the same parent.
    std::uint16_t nextSibling = 0;
};
