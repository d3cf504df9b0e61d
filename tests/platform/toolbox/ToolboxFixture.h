/*
 * Gives each toolbox test a freshly reset headless front end, with helpers that build the main
 * window and its menu bar and look controls up by signature and number. The helpers check each
 * call with a non-fatal expectation and still return, so after a failure a test may be handed
 * null.
 */
#pragma once

#include "platform/toolbox/Toolbox.h"
#include "platform/toolbox/headless/HeadlessFrontEnd.h"

#include <gtest/gtest.h>

// Opens the shipped interface description as the application does, with a clean toolbox
// before and after each test.
class ToolboxFixture : public ::testing::Test {
protected:
    using Headless = platform::toolbox::headless::HeadlessFrontEnd;

    void SetUp() override { Headless::shared().reset(); }
    void TearDown() override { Headless::shared().reset(); }

    static WindowRef openMainWindow() {
        IBNibRef nib = nullptr;
        EXPECT_EQ(CreateNibReference(CFSTR("halven_nib"), &nib), noErr);
        EXPECT_EQ(SetMenuBarFromNib(nib, CFSTR("MenuBar")), noErr);
        WindowRef window = nullptr;
        EXPECT_EQ(CreateWindowFromNib(nib, CFSTR("MainWindow"), &window), noErr);
        DisposeNibReference(nib);
        return window;
    }

    // The array reference accepts only a literal of four characters plus terminator, so a
    // signature of another length does not compile.
    static ControlRef control(WindowRef window, const char (&signature)[5], SInt32 id) {
        const ControlID identifier{fourCharCode(signature), id};
        ControlRef found = nullptr;
        EXPECT_EQ(GetControlByID(window, &identifier, &found), noErr);
        return found;
    }

    static ControlID identifier(const char (&signature)[5], SInt32 id) {
        return {fourCharCode(signature), id};
    }
};
