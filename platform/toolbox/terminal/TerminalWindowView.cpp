/*
 * Draws one window of the model as a full-screen text layout and turns key presses into actions
 * for it. Input comes in through `key`, which changes only the view's own state (the moved focus,
 * the open menu and its selected item) and returns an Action for the caller to carry out. Output
 * goes through `draw`, which repaints the whole picture from a fresh snapshot of the window, with
 * the open menu laid over it. Both sides find buttons through `buttons_`, a list of positions that
 * index the window's controls and the snapshot's control states alike, so the two must stay in the
 * same order.
 */
#include "platform/toolbox/terminal/TerminalWindowView.h"

#include "platform/Translation.h"
#include "platform/toolbox/terminal/Screen.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace platform::toolbox::terminal {

namespace {

// Seven rows hold the fixed parts and a little content: menu bar in row 0, frame top in 1, content
// in 2 and 3, buttons in 4, frame bottom in 5, hints in 6. `draw` shows only a short message below
// these limits, so the layout code need not cope with smaller sizes.
constexpr int kMinimumRows = 7;
constexpr int kMinimumColumns = 20;
// The top of the badge's frame, the name, and the bottom of the frame.
constexpr int kLogoRows = 3;

// Only marked for translation here; `drawHints` looks the translation up when it draws.
constexpr const char* kWindowHints =
    N_(" Tab Move  Enter Press  Letter/Alt+letter Button  F10 Menu  q Close");
constexpr const char* kMenuHints =
    N_(" \u2191\u2193 Item  \u2190\u2192 Menu  Enter Choose  Esc Back");

// Lines longer than the row wrap at spaces, so that a long text is read whole; a word longer
// than the row stays as it is, to be cut where the row ends.
std::vector<std::string_view> wrapped(const std::vector<std::string_view>& lines, int width) {
    // The rows are views into the caller's text, not copies, so that text must outlive them.
    std::vector<std::string_view> rows;
    for (std::string_view line : lines) {
        while (ScreenText(line).width() > width) {
            // Ends up as the last space whose text before it still fits. With a width of 9, "press
            // any key" has spaces at 5 and 9; both fit, so the row is "press any" and "key" is
            // left for the next round.
            std::size_t end = std::string_view::npos;
            for (std::size_t space = line.find(' ');
                 space != std::string_view::npos &&
                 ScreenText(line.substr(0, space)).width() <= width;
                 space = line.find(' ', space + 1))
                end = space;
            // No usable space: the first word is too long, or the only fitting break is a leading
            // blank, which would give an empty row. The rest of the line then becomes one row.
            if (end == std::string_view::npos || end == 0)
                break;
            rows.push_back(line.substr(0, end));
            // The space at the break is dropped too, so the next row does not start with it.
            line.remove_prefix(end + 1);
        }
        rows.push_back(line);
    }
    return rows;
}

// ASCII letters only, whatever the locale; other bytes come back unchanged.
char lower(char letter) {
    return letter >= 'A' && letter <= 'Z' ? static_cast<char>(letter - 'A' + 'a') : letter;
}

// Zero stands for "no mnemonic" and must match nothing, not even a key whose character is zero.
bool sameLetter(char a, char b) {
    return a != 0 && lower(a) == lower(b);
}

// The cell of `text` that shows the mnemonic (its first occurrence); -1 for none.
int mnemonicCell(const ScreenText& text, char mnemonic) {
    // The result counts cells, not columns, as `Screen::text` expects: a wide character before the
    // mnemonic counts once. Unlike `sameLetter`, the search respects case. In " Quit ", 'Q' is
    // cell 1 and 'q' is not found.
    if (mnemonic == 0)
        return -1;
    const auto& cells = text.cells();
    for (std::size_t i = 0; i < cells.size(); ++i)
        if (cells[i].glyph.size() == 1 && cells[i].glyph[0] == static_cast<wchar_t>(mnemonic))
            return static_cast<int>(i);
    return -1;
}

ScreenText spaced(std::string_view label) {
    return ScreenText(" " + std::string(label) + " ");
}

} // namespace

// The positions are collected once, so the view relies on the window's controls keeping their
// order for as long as it lives.
TerminalWindowView::TerminalWindowView(Window& window) : window_(window) {
    const auto& controls = window.controls();
    for (std::size_t i = 0; i < controls.size(); ++i)
        if (controls[i]->kind() == ControlKind::pushButton)
            buttons_.push_back(i);
}

// `button` counts within `buttons_`, not within the window's controls; the same goes for
// `movedFocus_` and what `focusIn` returns.
bool TerminalWindowView::focusable(const WindowSnapshot& snapshot, std::size_t button) const {
    const ControlState& state = snapshot.controls[buttons_[button]];
    return snapshot.visible && state.visible && state.enabled;
}

// A focus the person moved holds only while its button can be pressed. Once that button is hidden
// or disabled the choice is forgotten, and does not return when the button does. Without a moved
// focus, the last focusable button has it. Drawing calls this as well, so a redraw can drop the
// moved focus.
std::optional<std::size_t> TerminalWindowView::focusIn(const WindowSnapshot& snapshot) {
    if (movedFocus_ && !focusable(snapshot, *movedFocus_))
        movedFocus_.reset();
    if (movedFocus_)
        return movedFocus_;
    for (std::size_t i = buttons_.size(); i-- > 0;)
        if (focusable(snapshot, i))
            return i;
    return std::nullopt;
}

Control* TerminalWindowView::focus() {
    const auto focused = focusIn(window_.snapshot());
    return focused ? window_.controls()[buttons_[*focused]].get() : nullptr;
}

// Steps around the ring of buttons, skipping those that cannot take the focus, and stays put when
// none can. One snapshot serves both the start and the search, so they cannot disagree.
void TerminalWindowView::moveFocus(int step) {
    const WindowSnapshot snapshot = window_.snapshot();
    const auto focused = focusIn(snapshot);
    if (!focused)
        return;
    const auto count = static_cast<int>(buttons_.size());
    int at = static_cast<int>(*focused);
    for (int tried = 0; tried < count; ++tried) {
        // Adding `count` keeps the left operand from going negative: of three buttons, a step of
        // -1 from 0 gives (0 - 1 + 3) % 3 = 2.
        at = (at + step + count) % count;
        if (focusable(snapshot, static_cast<std::size_t>(at))) {
            movedFocus_ = static_cast<std::size_t>(at);
            return;
        }
    }
}

TerminalWindowView::Action TerminalWindowView::pressFocused() {
    if (Control* focused = focus())
        return {Action::Kind::press, focused};
    return {};
}

// The first button that matches and can be pressed wins, so a disabled button does not block a
// later one with the same letter.
TerminalWindowView::Action TerminalWindowView::pressMnemonic(char letter) {
    const WindowSnapshot snapshot = window_.snapshot();
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        Control& button = *window_.controls()[buttons_[i]];
        if (sameLetter(button.mnemonic(), letter) && focusable(snapshot, i))
            return {Action::Kind::press, &button};
    }
    return {};
}

TerminalWindowView::Action TerminalWindowView::key(const Key& key, const MenuBar* menuBar) {
    using Kind = Key::Kind;
    // An open menu takes every key, so nothing reaches the buttons until it closes.
    if (openMenu_ && menuBar)
        return menuKey(key, *menuBar);
    switch (key.kind) {
    case Kind::interrupt:
        return {Action::Kind::closeWindow};
    case Kind::tab:
    case Kind::right:
    case Kind::down:
        moveFocus(1);
        return {};
    case Kind::backTab:
    case Kind::left:
    case Kind::up:
        moveFocus(-1);
        return {};
    case Kind::enter:
        return pressFocused();
    case Kind::menu:
        // `openMenuAt` needs an existing menu, and `menuKey` divides by the number of menus, so an
        // empty menu bar must never count as open.
        if (menuBar && !menuBar->menus().empty())
            openMenuAt(0, *menuBar);
        return {};
    case Kind::repaint:
        return {Action::Kind::repaintAll};
    case Kind::character:
        break;
    default:
        return {};
    }
    if (key.character == ' ' && !key.alt)
        return pressFocused();
    // Tested before the buttons: plain q closes the window even if a button has that mnemonic,
    // which Alt+q still reaches.
    if (sameLetter('q', key.character) && !key.alt)
        return {Action::Kind::closeWindow};
    // Buttons come before menus, so Alt with a letter that both use presses the button.
    if (const Action pressed = pressMnemonic(key.character); pressed.kind != Action::Kind::none)
        return pressed;
    if (key.alt && menuBar) {
        const auto& menus = menuBar->menus();
        for (std::size_t i = 0; i < menus.size(); ++i)
            if (sameLetter(menus[i].mnemonic, key.character)) {
                openMenuAt(i, *menuBar);
                break;
            }
    }
    return {};
}

// `menu` must be a valid index. The selection starts at the first enabled item, or at 0 when there
// is none, which in an empty menu points at nothing; `chooseItem` checks for that.
void TerminalWindowView::openMenuAt(std::size_t menu, const MenuBar& menuBar) {
    openMenu_ = menu;
    const auto& items = menuBar.menus()[menu].items;
    const auto enabled =
        std::find_if(items.begin(), items.end(), [](const auto& item) { return item.enabled; });
    menuItem_ = enabled == items.end() ? 0 : static_cast<std::size_t>(enabled - items.begin());
}

TerminalWindowView::Action TerminalWindowView::chooseItem(const MenuBar& menuBar,
                                                          std::size_t item) {
    // Copied before the reset, since the action still has to name the menu it came from.
    const std::size_t menu = *openMenu_;
    openMenu_.reset();
    // Reached with Enter or Space in an empty menu: the menu closes and nothing is chosen.
    if (item >= menuBar.menus()[menu].items.size())
        return {};
    return {Action::Kind::chooseMenuItem, nullptr, menu, item};
}

// Call only while a menu is open, as `openMenu_` is read without a check.
TerminalWindowView::Action TerminalWindowView::menuKey(const Key& key, const MenuBar& menuBar) {
    using Kind = Key::Kind;
    const std::size_t menus = menuBar.menus().size();
    const auto& items = menuBar.menus()[*openMenu_].items;
    switch (key.kind) {
    case Kind::interrupt:
        openMenu_.reset();
        return {Action::Kind::closeWindow};
    case Kind::escape:
    case Kind::menu:
        openMenu_.reset();
        return {};
    case Kind::left:
    case Kind::backTab:
        // The size is added before 1 is taken off because the values are unsigned: from menu 0 of
        // 3, (0 + 3 - 1) % 3 = 2.
        openMenuAt((*openMenu_ + menus - 1) % menus, menuBar);
        return {};
    case Kind::right:
    case Kind::tab:
        openMenuAt((*openMenu_ + 1) % menus, menuBar);
        return {};
    case Kind::up:
        // An empty menu would make this a division by zero.
        if (!items.empty())
            menuItem_ = (menuItem_ + items.size() - 1) % items.size();
        return {};
    case Kind::down:
        if (!items.empty())
            menuItem_ = (menuItem_ + 1) % items.size();
        return {};
    case Kind::enter:
        return chooseItem(menuBar, menuItem_);
    case Kind::repaint:
        return {Action::Kind::repaintAll};
    case Kind::character:
        break;
    default:
        return {};
    }
    if (key.character == ' ')
        return chooseItem(menuBar, menuItem_);
    // With the menu open a letter needs no Alt. Disabled items are passed over, so a later enabled
    // one with the same mnemonic can match.
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].enabled && sameLetter(items[i].mnemonic, key.character))
            return chooseItem(menuBar, i);
    return {};
}

void TerminalWindowView::draw(Screen& screen, const MenuBar* menuBar) {
    screen.clear();
    if (screen.rows() < kMinimumRows || screen.columns() < kMinimumColumns) {
        screen.text(0, 0, ScreenText(tr("Terminal too small")).cut(screen.columns()));
        screen.show();
        return;
    }
    // One snapshot for the whole picture, so that its parts agree even if the model changes
    // meanwhile. It must outlive `drawWindow`, whose text lines point into it.
    const WindowSnapshot snapshot = window_.snapshot();
    drawMenuBar(screen, menuBar);
    if (snapshot.visible)
        drawWindow(screen, snapshot);
    // After the window, because the menu covers part of it.
    if (openMenu_ && menuBar)
        drawOpenMenu(screen, *menuBar);
    drawHints(screen, snapshot);
    screen.show();
}

void TerminalWindowView::drawMenuBar(Screen& screen, const MenuBar* menuBar) const {
    if (!menuBar)
        return;
    int x = 1;
    const auto& menus = menuBar->menus();
    for (std::size_t i = 0; i < menus.size(); ++i) {
        const ScreenText title = spaced(menus[i].title);
        const int underlined = mnemonicCell(title, menus[i].mnemonic);
        screen.text(0, x, title.cut(screen.columns() - x), openMenu_ == i ? reverse : plain,
                    underlined);
        // One blank column between titles: "File" takes 6 columns with its padding, so the next
        // title starts at 1 + 6 + 1 = 8. `drawOpenMenu` repeats this sum to place its box; change
        // both together.
        x += title.width() + 1;
    }
}

// Sorts the visible controls by where they are drawn. The lines are views into the snapshot's
// texts, so the result must not outlive the snapshot.
TerminalWindowView::Regions TerminalWindowView::regions(const WindowSnapshot& snapshot) const {
    Regions found;
    const auto& controls = window_.controls();
    for (std::size_t i = 0; i < controls.size(); ++i) {
        const ControlState& state = snapshot.controls[i];
        if (!state.visible)
            continue;
        switch (controls[i]->kind()) {
        case ControlKind::staticText:
            for (std::string_view line : ScreenText::splitLines(state.text))
                found.lines.push_back(line);
            break;
        case ControlKind::progressBar:
        case ControlKind::popupButton:
            found.lower.push_back(i);
            break;
        case ControlKind::imageView:
            // Only the first visible image view that has an image is used.
            if (state.image && !found.logo)
                found.logo = controls[i].get();
            break;
        // `drawButtons` finds these through `buttons_`.
        case ControlKind::pushButton:
            break;
        }
    }
    return found;
}

void TerminalWindowView::drawWindow(Screen& screen, const WindowSnapshot& snapshot) {
    const int right = screen.columns() - 1;
    const int width = screen.columns() - 4; // inside the frame, one blank column each side
    const int frameBottom = screen.rows() - 2;
    screen.frame(1, 0, frameBottom, right);
    screen.text(1, 2, spaced(snapshot.title).cut(width), bold);

    // From the bottom up: the buttons, the bars, then the texts in the rows left. Blank rows
    // between the regions, and the logo, only where every line of the texts still has its row.
    Regions shown = regions(snapshot);
    shown.lines = wrapped(shown.lines, width);
    const int top = 2;
    const int buttonsRow = frameBottom - 1;
    drawButtons(screen, snapshot, buttonsRow, right);
    const auto lowerRows = static_cast<int>(shown.lower.size());
    // Rows left over once everything has its own; negative when the texts will be cut. With 24
    // rows, one bar and 5 lines it is 21 - 2 - 1 - 5 = 13. The two blank rows leave 11, enough for
    // the logo, so the bar is in row 19 and the texts may use rows 6 to 17.
    int spare = buttonsRow - top - lowerRows - static_cast<int>(shown.lines.size());
    int y = buttonsRow - 1;
    if (spare-- > 0)
        --y;
    // The group ends at row `y`. When it is taller than the space, its first entries fall above
    // `top` and are skipped, so that they do not overwrite the frame or the menu bar.
    for (int i = 0; i < lowerRows; ++i)
        if (const int row = y - lowerRows + 1 + i; row >= top)
            drawLower(screen, snapshot, shown.lower[static_cast<std::size_t>(i)], row, width);
    y -= lowerRows;
    if (lowerRows > 0 && spare-- > 0)
        --y;
    int textTop = top;
    // The extra row is the blank one between logo and texts.
    if (shown.logo && spare >= kLogoRows + 1) {
        drawLogo(screen, *shown.logo, top, width);
        textTop += kLogoRows + 1;
    }
    drawLines(screen, shown.lines, textTop, y, width);
}

void TerminalWindowView::drawLower(Screen& screen, const WindowSnapshot& snapshot,
                                   std::size_t control, int row, int width) const {
    const Control& shown = *window_.controls()[control];
    const ControlState& state = snapshot.controls[control];
    if (shown.kind() == ControlKind::progressBar) {
        drawProgress(screen, row, width, state.fraction());
        return;
    }
    // `regions` puts only progress bars and popup buttons into this group, so what remains is a
    // popup.
    const std::string popup = shown.accessibleName() + ": [ " + state.text + " \u25BE ]";
    screen.text(row, 2, ScreenText(popup).cut(width));
}

void TerminalWindowView::drawLogo(Screen& screen, const Control& logo, int top, int width) {
    // The picture's own name stands in for it, framed like a badge.
    const std::string& name = logo.tooltip().empty() ? logo.accessibleName() : logo.tooltip();
    // Two columns are kept for the sides of the frame, which then never reaches past the content
    // width.
    const ScreenText banner = spaced("  " + name + "  ").cut(width - 2);
    screen.frame(top, 2, top + kLogoRows - 1, 2 + banner.width() + 1);
    screen.text(top + 1, 3, banner, bold);
}

void TerminalWindowView::drawLines(Screen& screen, const std::vector<std::string_view>& lines,
                                   int top, int bottom, int width) {
    // `bottom` is the last usable row. Eight lines in rows 2 to 6 show five, the fifth ending in
    // "…"; with `bottom` above `top` nothing is drawn.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const int row = top + static_cast<int>(i);
        if (row > bottom)
            break;
        const ScreenText line(lines[i]);
        // The last row that fits says so when more lines follow.
        const bool more = row == bottom && i + 1 < lines.size();
        screen.text(row, 2, more ? line.endedByEllipsis(width) : line.cut(width));
    }
}

void TerminalWindowView::drawProgress(Screen& screen, int row, int width, double fraction) {
    // The percentage in a field of its own, so that the bar keeps its length from 0 to 100 %.
    constexpr int kLabelWidth = 5;
    // Rounded down, so that 100% appears only when the work is complete: 0.999 shows as 99%.
    const int percent = static_cast<int>(std::floor(fraction * 100));
    std::string label = std::to_string(percent) + "%";
    // Right-aligns the label: "7%" gets three blanks, "100%" one. The subtraction is unsigned, so
    // the label must not be longer than the field.
    label.insert(0, static_cast<std::size_t>(kLabelWidth) - label.size(), ' ');
    const int length = std::max(0, width - kLabelWidth);
    screen.bar(row, 2, length, static_cast<int>(std::floor(fraction * length)));
    screen.text(row, 2 + length, ScreenText(label));
}

void TerminalWindowView::drawButtons(Screen& screen, const WindowSnapshot& snapshot, int y,
                                     int right) {
    // The same rule that Enter follows, so the marked button is the one that would be pressed.
    const auto focused = focusIn(snapshot);
    int x = 1;
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        const Control& button = *window_.controls()[buttons_[i]];
        const ControlState& state = snapshot.controls[buttons_[i]];
        if (!state.visible)
            continue;
        const bool isFocus = focused == i;
        const ScreenText label = ScreenText("[ " + state.text + " ]");
        // Measured so that the closing mark stays left of the frame: with `right` at 79 and `x` at
        // 1, a 76-column label fills columns 2 to 77 and the mark takes 78.
        const int room = right - x - 2; // the focus marks on either side
        if (room < 5)
            break;
        const ScreenText shown = label.cut(room);
        screen.text(y, x, ScreenText(isFocus ? ">" : " "));
        unsigned style = state.enabled ? plain : dim;
        if (isFocus)
            style |= reverse | bold;
        // Looked up in the cut label, so that the underline cannot point at a cell that is no
        // longer there.
        screen.text(y, x + 1, shown, style, mnemonicCell(shown, button.mnemonic()));
        screen.text(y, x + 1 + shown.width(), ScreenText(isFocus ? "<" : " "));
        // Two marks and a blank: "[ OK ]" at `x` = 1 is 6 wide, so the next button starts at 10.
        x += shown.width() + 3;
        if (shown.width() < label.width())
            break;
    }
}

void TerminalWindowView::drawOpenMenu(Screen& screen, const MenuBar& menuBar) const {
    const auto& menus = menuBar.menus();
    int left = 1;
    for (std::size_t i = 0; i < *openMenu_; ++i)
        left += spaced(menus[i].title).width() + 1;
    const auto& items = menus[*openMenu_].items;
    int width = 0;
    for (const auto& item : items)
        width = std::max(width, spaced(item.label).width());
    // Leaves room for both sides of the box before the right edge.
    width = std::min(width, screen.columns() - left - 2);
    // Three items give a box from row 1 to row 5, with the items in rows 2 to 4. The limit keeps
    // the box off the hint row; items that would fall on or below its bottom edge are not drawn.
    const int bottom = std::min(2 + static_cast<int>(items.size()), screen.rows() - 2);
    if (width <= 0 || bottom <= 1)
        return;
    // Wipes the window from under the menu; it has to come before the frame and the items, or it
    // would erase them.
    for (int row = 1; row <= bottom; ++row)
        screen.text(row, left, ScreenText(std::string(static_cast<std::size_t>(width) + 2, ' ')));
    screen.frame(1, left, bottom, left + width + 1);
    for (std::size_t i = 0; i < items.size() && 2 + static_cast<int>(i) < bottom; ++i) {
        const ScreenText label = spaced(items[i].label).cut(width);
        unsigned style = items[i].enabled ? plain : dim;
        if (i == menuItem_)
            style |= reverse;
        // A full-width blank in the item's style goes down first, so that the selection's reverse
        // video spans the box even under a short label.
        const ScreenText filled(std::string(static_cast<std::size_t>(width), ' '));
        screen.text(2 + static_cast<int>(i), left + 1, filled, style);
        screen.text(2 + static_cast<int>(i), left + 1, label, style,
                    mnemonicCell(label, items[i].mnemonic));
    }
}

void TerminalWindowView::drawHints(Screen& screen, const WindowSnapshot& snapshot) const {
    // A notice takes the place of the key hints, but an open menu needs its own hints, so the
    // notice waits until the menu closes.
    if (!openMenu_ && !snapshot.notice.empty()) {
        screen.text(screen.rows() - 1, 0, spaced(snapshot.notice).cut(screen.columns()), bold);
        return;
    }
    const std::string_view hints = tr(openMenu_ ? kMenuHints : kWindowHints);
    screen.text(screen.rows() - 1, 0, ScreenText(hints).cut(screen.columns()), dim);
}

} // namespace platform::toolbox::terminal
