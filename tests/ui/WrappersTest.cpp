/*
 * Exercises the wrappers for controls and windows against the headless front end, whose recorded
 * control states and text history show what each call changed. The fixture opens the same window
 * twice, while the owner starts with neither. A test hands the owner a window through use(), and a
 * wrapper built on that owner finds its control there by the signature of its kind and its number.
 * The front end is shared by all tests, so it is reset before and after each one.
 */
#include "platform/toolbox/Toolbox.h"
#include "platform/toolbox/headless/HeadlessFrontEnd.h"
#include "ui/CButton.h"
#include "ui/CComboBox.h"
#include "ui/CProgressCtrl.h"
#include "ui/CStatic.h"
#include "ui/CWindow.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>

using platform::toolbox::headless::HeadlessFrontEnd;

namespace {

// The application object's window part: it stores the window it creates.
class TestWindow : public CWindow {
public:
    // Only the inherited reference changes, so null puts the owner back to having no window while
    // the window itself stays open.
    void use(WindowRef created) { window = created; }
};

// Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value;
// after a failure it carries on. The window outlives the nib reference disposed here.
WindowRef createMainWindow() {
    IBNibRef nib = nullptr;
    EXPECT_EQ(CreateNibReference(CFSTR("halven_nib"), &nib), noErr);
    WindowRef created = nullptr;
    EXPECT_EQ(CreateWindowFromNib(nib, CFSTR("MainWindow"), &created), noErr);
    DisposeNibReference(nib);
    return created;
}

// The array of 5 admits only four characters and their terminator. The result of read is
// dereferenced unchecked, so the control must exist.
platform::toolbox::ControlState stateOf(WindowRef window, const char (&signature)[5], SInt32 id) {
    return *HeadlessFrontEnd::read(*window, {fourCharCode(signature), id});
}

class Wrappers : public ::testing::Test {
protected:
    void SetUp() override {
        HeadlessFrontEnd::shared().reset();
        // Both windows hold controls with the same identifiers, so a test can tell which window a
        // wrapper reached.
        first = createMainWindow();
        second = createMainWindow();
    }
    void TearDown() override { HeadlessFrontEnd::shared().reset(); }

    TestWindow owner;
    WindowRef first = nullptr;
    WindowRef second = nullptr;
};

// One operation of a wrapper on the status line (id 2) or the progress bar (id 4), and how to
// tell from a control's state that it took effect.
struct Operation {
    const char* name;
    OSType signature;
    SInt32 id;
    // Builds a new wrapper at each call, so a failed lookup cannot carry over to the next.
    std::function<void(CWindow*, SInt32 id)> apply;
    std::function<bool(const platform::toolbox::ControlState&)> tookEffect;
};

// Every row needs a value that differs from the window's initial state and a property no earlier
// row has changed, since the effect is first expected to be absent and all rows share one window.
const Operation operations[] = {
    {"ShowWindow(false)", fourCharCode("stxt"), 2,
     [](CWindow* o, SInt32 id) { CStatic(o, id).ShowWindow(false); },
     [](const auto& s) { return !s.visible; }},
    {"EnableWindow(false)", fourCharCode("stxt"), 2,
     [](CWindow* o, SInt32 id) { CStatic(o, id).EnableWindow(false); },
     [](const auto& s) { return !s.enabled; }},
    {"SetWindowText", fourCharCode("stxt"), 2,
     [](CWindow* o, SInt32 id) { CStatic(o, id).SetWindowText("set"); },
     [](const auto& s) { return s.text == "set"; }},
    {"SetRange", fourCharCode("prgb"), 4,
     [](CWindow* o, SInt32 id) { CProgressCtrl(o, id).SetRange(0, 336); },
     [](const auto& s) { return s.maximum == 336; }},
    {"SetPos", fourCharCode("prgb"), 4,
     [](CWindow* o, SInt32 id) { CProgressCtrl(o, id).SetPos(56); },
     [](const auto& s) { return s.value == 56; }},
};

} // namespace

TEST_F(Wrappers, EveryOperationDoesNothingWithoutAWindowOrWithAnUnknownIdentifier) {
    for (const auto& operation : operations) {
        SCOPED_TRACE(operation.name);
        operation.apply(nullptr, operation.id);
        operation.apply(&owner, operation.id); // no window yet
        owner.use(first);
        operation.apply(&owner, operation.id + 100); // no such control
        const ControlID identifier{operation.signature, operation.id};
        // None of the three calls above may have touched the control; the valid call below then
        // proves that this check can turn true.
        EXPECT_FALSE(operation.tookEffect(*HeadlessFrontEnd::read(*first, identifier)));
        operation.apply(&owner, operation.id);
        EXPECT_TRUE(operation.tookEffect(*HeadlessFrontEnd::read(*first, identifier)));
        owner.use(nullptr);
    }
}

TEST_F(Wrappers, LookupIsRetriedUntilItSucceedsAndThenKept) {
    CStatic status(&owner, 2);
    status.SetWindowText("before the window");
    owner.use(first);
    // The first lookup failed for want of a window; this one finds the control in the first
    // window. The empty history shows that the earlier text was dropped, not held back until now.
    status.SetFocus(); // looks up, changes nothing
    EXPECT_TRUE(HeadlessFrontEnd::shared()
                    .textHistory(*first->findControl({fourCharCode("stxt"), 2}))
                    .empty());
    EXPECT_EQ(stateOf(first, "stxt", 2).text, "");
    owner.use(second);
    // The control is already found, so the owner's change of window no longer matters and the text
    // lands in the first one.
    status.SetWindowText("kept");
    EXPECT_EQ(stateOf(first, "stxt", 2).text, "kept");
    EXPECT_EQ(stateOf(second, "stxt", 2).text, "");
}

TEST_F(Wrappers, EachKindFindsTheControlOfItsSignature) {
    owner.use(first);
    CButton flash(&owner, 3);
    CComboBox combo(&owner, 5);
    CProgressCtrl bar(&owner, 4);
    CStatic status(&owner, 2);
    flash.EnableWindow(false);
    combo.ShowWindow(false);
    bar.SetPos(7);
    status.SetWindowText("status");
    EXPECT_FALSE(stateOf(first, "push", 3).enabled);
    EXPECT_FALSE(stateOf(first, "popb", 5).visible);
    EXPECT_EQ(stateOf(first, "prgb", 4).value, 7);
    EXPECT_EQ(stateOf(first, "stxt", 2).text, "status");
    // Both numbers exist under another signature, 2 as 'stxt' and 3 as 'push', so a lookup by
    // number alone would wrongly succeed.
    EXPECT_FALSE(CButton(&owner, 2).init()); // 'push' 2 does not exist
    EXPECT_FALSE(CStatic(&owner, 3).init());
}

TEST_F(Wrappers, LockedTextIsNotReplacedButStillRead) {
    owner.use(first);
    CStatic status(&owner, 2);
    status.SetWindowText("first");
    status.lockText();
    status.SetWindowText("second");
    KWString text;
    status.GetWindowText(text);
    EXPECT_STREQ(text, "first");
}

TEST_F(Wrappers, ControlTextIsSetInFullAndReadBackAsItsFirst255Characters) {
    owner.use(first);
    CStatic status(&owner, 2);
    const std::string longText(300, 'q');
    status.SetWindowText(longText.c_str());
    // The control holds all 300 characters; the limit of 255 applies only on reading back.
    EXPECT_EQ(stateOf(first, "stxt", 2).text.size(), 300u);
    KWString text;
    status.GetWindowText(text);
    EXPECT_EQ(text.getLength(), 255);
    // Null counts as empty text and is not ignored: the length read drops from 255 to 0.
    status.SetWindowText(nullptr);
    status.GetWindowText(text);
    EXPECT_EQ(text.getLength(), 0);
}

TEST_F(Wrappers, ControlTextReadWithoutAWindowLeavesTheStringAsItWas) {
    CStatic status(&owner, 2);
    KWString text("unchanged");
    status.GetWindowText(text);
    EXPECT_STREQ(text, "unchanged");
}

// Unlike a control's text, the title is already cut when set, and reading it without a window
// empties the string instead of leaving it alone.
TEST_F(Wrappers, TitleIsCutTo255CharactersAndEmptyWithoutAWindow) {
    KWString title("stale");
    owner.GetWindowText(title);
    EXPECT_STREQ(title, "");
    owner.SetWindowText("no window, no effect");

    owner.use(first);
    const std::string longTitle(300, 't');
    owner.SetWindowText(longTitle.c_str());
    owner.GetWindowText(title);
    EXPECT_EQ(title.getLength(), 255);
    EXPECT_EQ(first->title(), longTitle.substr(0, 255));
    owner.SetWindowText(nullptr);
    owner.GetWindowText(title);
    EXPECT_EQ(title.getLength(), 0);
}

TEST_F(Wrappers, ProgressValuesBeyondSixteenBitsArePinned) {
    owner.use(first);
    CProgressCtrl bar(&owner, 4);
    // Values are clamped, not truncated to their low 16 bits, which would turn 40000 into -25536
    // and the position 70000 into 4464.
    bar.SetRange(-40000, 40000);
    bar.SetPos(70000);
    const auto state = stateOf(first, "prgb", 4);
    EXPECT_EQ(state.minimum, -32768);
    EXPECT_EQ(state.maximum, 32767);
    EXPECT_EQ(state.value, 32767);
}
