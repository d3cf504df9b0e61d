#pragma once

#include "platform/toolbox/MenuBar.h"
#include "platform/toolbox/Window.h"
#include "platform/toolbox/terminal/Key.h"

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace platform::toolbox::terminal {

class Screen;

// The terminal's view of one window of the model, with the menu bar above it: the layout, the
// keyboard focus and the open menu. It draws the model as it is when asked, and turns keys into
// actions that the front end carries out; it sends nothing itself. Main thread.
//
// Layout, top to bottom: the menu bar; a frame with the window's title; the logo (a text banner
// standing in for the picture) while the image view shows one; the static texts, one row per
// line, a line longer than the frame wrapped at spaces; pop-up buttons and progress bars; the
// visible push buttons in one row; a line of key hints, or the window's notice while it has
// one. Every other text is cut at the frame; rows that do not fit are left out.
//
// Keys: Tab, Right and Down move the focus to the next enabled visible button, Shift+Tab, Left
// and Up to the previous one; Enter and Space press the focused button. A button's mnemonic
// letter, alone or with Alt, presses it while it is visible and enabled; Alt and a menu's
// letter open that menu, F10 the first one. q (and Ctrl+C) close the window; Alt+Q still
// reaches a button whose mnemonic is Q. In an open menu: Up and Down choose the item, Left and
// Right the menu, Enter, Space or an item's letter send it, Escape or F10 close the menu.
// Ctrl+L repaints the whole terminal.
//
// Until the person moves it, the focus rests on the last enabled visible button (the window's
// main action); when the button it was moved to is hidden or disabled, it goes back there.
class TerminalWindowView {
public:
    struct Action {
        enum class Kind { none, press, chooseMenuItem, closeWindow, repaintAll };
        Kind kind = Kind::none;
        Control* control = nullptr; // press
        std::size_t menu = 0;       // chooseMenuItem
        std::size_t item = 0;
    };

    explicit TerminalWindowView(Window& window);

    [[nodiscard]] Window& window() const { return window_; }
    // The button that Enter presses; null for none.
    [[nodiscard]] Control* focus();
    // The open menu's position in the menu bar; nothing while no menu is open.
    [[nodiscard]] std::optional<std::size_t> openMenu() const { return openMenu_; }

    void draw(Screen& screen, const MenuBar* menuBar);
    Action key(const Key& key, const MenuBar* menuBar);

private:
    // What the window shows besides its buttons.
    struct Regions {
        std::vector<std::string_view> lines; // of every visible static text, in order
        std::vector<std::size_t> lower;      // visible pop-up buttons and progress bars
        const Control* logo = nullptr;       // the image view that shows a picture
    };

    [[nodiscard]] std::optional<std::size_t> focusIn(const WindowSnapshot& snapshot);
    [[nodiscard]] bool focusable(const WindowSnapshot& snapshot, std::size_t button) const;
    void moveFocus(int step);
    Action pressFocused();
    Action pressMnemonic(char letter);

    Action menuKey(const Key& key, const MenuBar& menuBar);
    void openMenuAt(std::size_t menu, const MenuBar& menuBar);
    Action chooseItem(const MenuBar& menuBar, std::size_t item);

    void drawMenuBar(Screen& screen, const MenuBar* menuBar) const;
    [[nodiscard]] Regions regions(const WindowSnapshot& snapshot) const;
    void drawWindow(Screen& screen, const WindowSnapshot& snapshot);
    void drawLower(Screen& screen, const WindowSnapshot& snapshot, std::size_t control, int row,
                   int width) const;
    static void drawLogo(Screen& screen, const Control& logo, int top, int width);
    static void drawLines(Screen& screen, const std::vector<std::string_view>& lines, int top,
                          int bottom, int width);
    static void drawProgress(Screen& screen, int row, int width, double fraction);
    void drawButtons(Screen& screen, const WindowSnapshot& snapshot, int y, int right);
    void drawOpenMenu(Screen& screen, const MenuBar& menuBar) const;
    // The bottom line: the window's notice while it has one and no menu is open, else the keys.
    void drawHints(Screen& screen, const WindowSnapshot& snapshot) const;

    Window& window_;
    std::vector<std::size_t> buttons_;      // the push buttons' positions in window.controls()
    std::optional<std::size_t> movedFocus_; // into buttons_, where the person moved the focus
    std::optional<std::size_t> openMenu_;
    std::size_t menuItem_ = 0;
};

} // namespace platform::toolbox::terminal
