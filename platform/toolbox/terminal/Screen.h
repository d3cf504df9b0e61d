#pragma once

#include "platform/WakeEvent.h"
#include "platform/toolbox/terminal/Key.h"
#include "platform/toolbox/terminal/ScreenText.h"

#include <memory>
#include <optional>

struct screen; // ncurses' SCREEN

namespace platform::toolbox::terminal {

// How a text is drawn; the values combine.
enum Style : unsigned { plain = 0, dim = 1, reverse = 2, bold = 4, underline = 8 };

// The terminal, taken over by ncurses for as long as the object lives: raw keyboard input (so
// that Ctrl+C arrives as a key), the alternate screen, no cursor. Destroying it gives the
// terminal back as it was. So do the other ways out of the process while it lives: exit() and
// the signals that end it at once (SIGQUIT, SIGABRT), which restore the terminal's mode and
// screen before the process dies of them. SIGWINCH is noted and wakes the event loop through
// `wakeup`. SIGINT, SIGTERM and SIGHUP are the front end's (they end the event loop, which gives
// the terminal back on its way out); give them a handler before opening a Screen, or ncurses
// installs its own. What the program writes to standard error meanwhile, when that is the same
// terminal, is held and written out once the terminal is given back, so that it never lands in
// the drawn window. Main thread; one at a time.
class Screen {
public:
    // Null when standard input and output are not a terminal, the terminal type is unknown, or
    // another Screen lives.
    static std::unique_ptr<Screen> open(const WakeEvent& wakeup);
    ~Screen();
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    [[nodiscard]] static int inputFd();

    // Noted by the signal handler since the last call.
    [[nodiscard]] bool takeResize();
    // Follows the terminal's current size.
    void resize();

    // The next key waiting; nothing when none is. Never blocks, except for the moment that
    // tells a lone Escape from a key sequence.
    std::optional<Key> key();

    [[nodiscard]] int rows() const;
    [[nodiscard]] int columns() const;
    // Drawing goes to a buffer; `show` puts what changed on the terminal.
    void clear();
    // Draws `text` at row `y`, column `x`, clipped at the right edge; the cell `underlined` (an
    // index into the text's cells, -1 for none) is underlined as well.
    void text(int y, int x, const ScreenText& text, unsigned style = plain, int underlined = -1);
    // A box with its corners at (top, left) and (bottom, right).
    void frame(int top, int left, int bottom, int right);
    // A line of `length` block cells, full ones first.
    void bar(int y, int x, int length, int filled);
    void show();
    // The next `show` redraws every cell, whatever the terminal shows now.
    void repaintAll();

private:
    explicit Screen(::screen* screen) : screen_(screen) {}

    ::screen* screen_;
};

} // namespace platform::toolbox::terminal
