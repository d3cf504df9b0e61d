#include "platform/toolbox/terminal/TerminalWindowView.h"

#include "platform/toolbox/Nib.h"

#include <gtest/gtest.h>

namespace {

using platform::toolbox::Control;
using platform::toolbox::MenuBar;
using platform::toolbox::Nib;
using platform::toolbox::Window;
using platform::toolbox::terminal::Key;
using platform::toolbox::terminal::TerminalWindowView;
using Kind = TerminalWindowView::Action::Kind;

Key letter(char character, bool alt = false) {
    return {Key::Kind::character, character, alt};
}
Key special(Key::Kind kind) {
    return {kind, 0, false};
}

// The shipped window, shown, as the model alone: the view is asked what keys do; nothing is
// delivered. Buttons in document order: Quit (push:10), Settings… (push:6), OK (push:7,
// hidden), Update Firmware (push:3).
class TerminalWindowViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = Nib::open("halven_nib");
        ASSERT_TRUE(opened.nib) << opened.error;
        const auto& description = opened.nib->description();
        window =
            std::make_unique<Window>(*description.findWindow("MainWindow"), opened.nib->path());
        menuBar =
            std::make_unique<MenuBar>(*description.findMenuBar("MenuBar"), opened.nib->path());
        window->setVisible(true);
        view = std::make_unique<TerminalWindowView>(*window);
    }

    Control& button(const char* builderId) { return *window->findControl(builderId); }
    TerminalWindowView::Action press(const Key& key) { return view->key(key, menuBar.get()); }
    Control* focusAfter(std::initializer_list<Key> keys) {
        for (const Key& key : keys)
            EXPECT_EQ(press(key).kind, Kind::none);
        return view->focus();
    }

    std::unique_ptr<Window> window;
    std::unique_ptr<MenuBar> menuBar;
    std::unique_ptr<TerminalWindowView> view;
};

TEST_F(TerminalWindowViewTest, MnemonicPressesOnlyAVisibleEnabledButton) {
    struct Case {
        const char* name;
        Key key;
        const char* pressed; // null: nothing
    };
    const Case cases[] = {
        {"letter", letter('u'), "push:3"},
        {"capital letter", letter('U'), "push:3"},
        {"Alt and letter", letter('s', true), "push:6"},
        {"hidden button", letter('o'), nullptr},
        {"no such mnemonic", letter('x'), nullptr},
        {"Alt+Q reaches the Quit button", letter('q', true), "push:10"},
    };
    for (const auto& c : cases) {
        const auto action = press(c.key);
        if (c.pressed) {
            EXPECT_EQ(action.kind, Kind::press) << c.name;
            EXPECT_EQ(action.control, &button(c.pressed)) << c.name;
        } else {
            EXPECT_EQ(action.kind, Kind::none) << c.name;
        }
    }
    button("push:3").setEnabled(false);
    EXPECT_EQ(press(letter('u')).kind, Kind::none) << "disabled button";
    button("push:7").setVisible(true);
    EXPECT_EQ(press(letter('o')).control, &button("push:7")) << "shown again";
    window->setVisible(false);
    EXPECT_EQ(press(letter('o')).kind, Kind::none) << "window closed";
}

TEST_F(TerminalWindowViewTest, QAndCtrlCCloseTheWindow) {
    for (const Key& key : {letter('q'), letter('Q'), special(Key::Kind::interrupt)})
        EXPECT_EQ(press(key).kind, Kind::closeWindow);
}

TEST_F(TerminalWindowViewTest, FocusRestsOnTheMainActionAndMovesOverUsableButtons) {
    EXPECT_EQ(view->focus(), &button("push:3"));
    EXPECT_EQ(press(special(Key::Kind::enter)).control, &button("push:3"));
    EXPECT_EQ(press(letter(' ')).control, &button("push:3"));
    // Tab wraps around and passes over the hidden OK button.
    EXPECT_EQ(focusAfter({special(Key::Kind::tab)}), &button("push:10"));
    EXPECT_EQ(focusAfter({special(Key::Kind::right)}), &button("push:6"));
    EXPECT_EQ(focusAfter({special(Key::Kind::down)}), &button("push:3"));
    EXPECT_EQ(focusAfter({special(Key::Kind::backTab), special(Key::Kind::left)}),
              &button("push:10"));
    EXPECT_EQ(press(special(Key::Kind::enter)).control, &button("push:10"));

    // A disabled button is passed over; when the focused one goes, the focus returns to the
    // main action, and with nothing usable Enter presses nothing.
    button("push:6").setEnabled(false);
    EXPECT_EQ(focusAfter({special(Key::Kind::tab)}), &button("push:3"));
    EXPECT_EQ(focusAfter({special(Key::Kind::tab)}), &button("push:10"));
    button("push:10").setEnabled(false);
    EXPECT_EQ(view->focus(), &button("push:3"));
    button("push:7").setVisible(true);
    button("push:3").setVisible(false);
    EXPECT_EQ(view->focus(), &button("push:7")) << "the OK prompt takes the place of Update";
    button("push:7").setEnabled(false);
    EXPECT_EQ(view->focus(), nullptr);
    EXPECT_EQ(press(special(Key::Kind::enter)).kind, Kind::none);
}

TEST_F(TerminalWindowViewTest, MenuItemsAreReachedByF10AndByTheMenuLetter) {
    // F10, then Enter on the first item: File > Quit.
    EXPECT_EQ(focusAfter({special(Key::Kind::menu)}), &button("push:3"));
    EXPECT_EQ(view->openMenu(), 0u);
    auto chosen = press(special(Key::Kind::enter));
    EXPECT_EQ(chosen.kind, Kind::chooseMenuItem);
    EXPECT_EQ(chosen.menu, 0u);
    EXPECT_EQ(chosen.item, 0u);
    EXPECT_FALSE(view->openMenu());

    // Alt+F opens the File menu; in it, q is the Quit item's letter, not the close key.
    press(letter('f', true));
    EXPECT_EQ(view->openMenu(), 0u);
    chosen = press(letter('q'));
    EXPECT_EQ(chosen.kind, Kind::chooseMenuItem);
    EXPECT_EQ(chosen.item, 0u);

    // Escape closes the menu without a command; Ctrl+C closes it and the window.
    press(special(Key::Kind::menu));
    EXPECT_EQ(press(special(Key::Kind::escape)).kind, Kind::none);
    EXPECT_FALSE(view->openMenu());
    press(special(Key::Kind::menu));
    EXPECT_EQ(press(special(Key::Kind::interrupt)).kind, Kind::closeWindow);
    EXPECT_FALSE(view->openMenu());
}

} // namespace
