#pragma once

namespace platform::toolbox::terminal {

// A key as the terminal's window understands it, read by Screen from the terminal's input.
struct Key {
    enum class Kind {
        character, // a printable ASCII character, the space included
        enter,
        tab,
        backTab,
        left,
        right,
        up,
        down,
        escape,
        menu,      // F10
        interrupt, // Ctrl+C: the terminal is in raw mode, so it arrives as a key
        repaint,   // Ctrl+L
        other
    };

    Kind kind = Kind::other;
    char character = 0; // for Kind::character
    bool alt = false;   // pressed with Alt (sent as Escape, then the key)
};

} // namespace platform::toolbox::terminal
