/*
 * Checks the parser that turns a GtkBuilder-style XML description into menus, windows and
 * controls. One test parses the description shipped with the program and compares its menu bar and
 * main window with a fixed table. The others feed small documents, built by the nested helpers
 * below, or single identifiers, and check both accepted forms and reasons for refusal. A parse
 * result holds either a description or an error text, so the description is tested before it is
 * used.
 */
#include "platform/toolbox/InterfaceDescription.h"

#include "platform/corefoundation/CFBundle.h"

#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sstream>

using namespace platform::toolbox;

namespace {

std::string shippedDescription() {
    static const std::string type = "ui";
    const auto path = CFBundleGetMainBundle()->findResource("halven_nib", &type, nullptr);
    // A function that returns a value cannot use the asserting form, so it goes on with an empty
    // path. The text is then empty as well, and the caller's parse fails with its own reason.
    EXPECT_TRUE(path) << "resources/ is not linked beside the test";
    std::ifstream file(path.value_or(""));
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Each helper wraps the text it is given without escaping it, so a test can pass malformed markup
// through and know it is the only defect.
std::string interface(const std::string& body) {
    return "<?xml version=\"1.0\"?><interface>" + body + "</interface>";
}

std::string window(const std::string& children) {
    return interface("<object class=\"GtkWindow\" id=\"W\">" + children + "</object>");
}

// Without properties this gives an object with just a class and an id, the smallest child that a
// test needs.
std::string packed(const std::string& className, const std::string& id,
                   const std::string& properties = "") {
    return "<child><object class=\"" + className + "\" id=\"" + id + "\">" + properties +
           "</object></child>";
}

} // namespace

TEST(InterfaceDescription, ShippedDescriptionHasTheMenuBarAndEveryControlOfTheMainWindow) {
    const auto parsed = InterfaceDescription::parse(shippedDescription());
    ASSERT_TRUE(parsed.description) << parsed.error;

    const auto* menuBar = parsed.description->findMenuBar("MenuBar");
    ASSERT_NE(menuBar, nullptr);
    ASSERT_EQ(menuBar->menus.size(), 1u);
    ASSERT_EQ(menuBar->menus[0].items.size(), 1u);
    EXPECT_EQ(menuBar->menus[0].items[0].label, "Quit");
    EXPECT_EQ(menuBar->menus[0].items[0].command, fourCharCode("exit"));

    const auto* mainWindow = parsed.description->findWindow("MainWindow");
    ASSERT_NE(mainWindow, nullptr);
    struct Expected {
        const char* id;
        ControlKind kind;
        OSType command;
        bool visible;
    };
    // Listed in the order the parser returns the controls, since entries are compared by position.
    // Adding or moving a control in the shipped description means changing this table too.
    const Expected expected[] = {
        {"imag:1", ControlKind::imageView, 0, true},
        {"stxt:2", ControlKind::staticText, 0, true},
        {"prgb:4", ControlKind::progressBar, 0, true},
        {"popb:5", ControlKind::popupButton, 0, true},
        {"push:10", ControlKind::pushButton, fourCharCode("exit"), true},
        {"push:6", ControlKind::pushButton, fourCharCode("swin"), true},
        {"push:7", ControlKind::pushButton, fourCharCode("pbok"), false},
        {"push:3", ControlKind::pushButton, fourCharCode("flsh"), true},
    };
    // Has to stop the test on a mismatch, because the loop below indexes both lists with the same
    // i.
    ASSERT_EQ(mainWindow->controls.size(), std::size(expected));
    // Collects the letters across all push buttons, so that a letter given to two of them fails
    // the test at the second insertion.
    std::set<char> mnemonics;
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const ControlDescription& control = mainWindow->controls[i];
        SCOPED_TRACE(expected[i].id);
        EXPECT_EQ(control.builderId, expected[i].id);
        EXPECT_EQ(control.kind, expected[i].kind);
        EXPECT_EQ(control.command, expected[i].command);
        EXPECT_EQ(control.visible, expected[i].visible);
        EXPECT_TRUE(control.enabled);
        // A screen reader reads the status line's text; every other control has a name.
        EXPECT_EQ(control.accessibleName.empty(), control.kind == ControlKind::staticText);
        if (control.kind == ControlKind::pushButton) {
            EXPECT_NE(control.mnemonic, 0);
            EXPECT_TRUE(mnemonics.insert(control.mnemonic).second) << "mnemonic used twice";
            // The underscore only marks the mnemonic in the source label and must not remain in
            // the text shown.
            EXPECT_EQ(control.text.find('_'), std::string::npos);
        }
    }
}

TEST(InterfaceDescription, IdentifiersAndActionNamesReadOnlyInTheirExactForm) {
    EXPECT_EQ(InterfaceDescription::identifierFromObjectId("push:3")->signature,
              fourCharCode("push"));
    EXPECT_EQ(InterfaceDescription::identifierFromObjectId("push:-12")->id, -12);
    // An identifier is exactly four characters, a colon and a whole number with an optional minus
    // sign. The last two entries fail on a number too large for 32 bits and on a colon inside the
    // four characters.
    for (const char* bad :
         {"push", "push:", "pus:3", "pushy:3", "push:3x", "push:+3", "push:99999999999", "pu:h:3"})
        EXPECT_FALSE(InterfaceDescription::identifierFromObjectId(bad)) << bad;
    EXPECT_EQ(InterfaceDescription::commandFromActionName("win.flsh"), fourCharCode("flsh"));
    // The prefix must be "win." and exactly four characters must follow, none of them a colon.
    for (const char* bad : {"app.flsh", "win.fls", "win.flash", "flsh", "win.fl:h"})
        EXPECT_FALSE(InterfaceDescription::commandFromActionName(bad)) << bad;
}

TEST(InterfaceDescription, MnemonicsAreTakenOutOfTheShownLabel) {
    // In the first label the double underscore becomes one literal underscore and the single one
    // marks the C, giving "Save _as Copy". The second label does not set use_underline, so its
    // underscore is ordinary text and there is no mnemonic.
    const auto parsed = InterfaceDescription::parse(
        window(packed("GtkButton", "push:1",
                      "<property name=\"label\">Save __as _Copy</property>"
                      "<property name=\"use_underline\">yes</property>") +
               packed("GtkButton", "push:2", "<property name=\"label\">_Plain</property>")));
    ASSERT_TRUE(parsed.description) << parsed.error;
    const auto& controls = parsed.description->windows()[0].controls;
    EXPECT_EQ(controls[0].text, "Save _as Copy");
    EXPECT_EQ(controls[0].mnemonic, 'C');
    EXPECT_EQ(controls[1].text, "_Plain");
    EXPECT_EQ(controls[1].mnemonic, 0);
}

TEST(InterfaceDescription, MalformedDescriptionsFailWithTheirReason) {
    std::string deep = "<child><object class=\"GtkBox\">";
    std::string deepEnd = "</object></child>";
    std::string nested;
    // Each round wraps the previous string in one more box, ending with 40 boxes inside each
    // other.
    for (int i = 0; i < 40; ++i)
        nested = deep + nested + deepEnd;
    // Each document has one defect, and reason is a part of the message expected for it, so the
    // rest of the wording can change freely.
    const struct {
        const char* name;
        std::string xml;
        const char* reason;
    } cases[] = {
        {"empty", "", "no element found"},
        {"not well formed", "<interface><object></interface>", "mismatched tag"},
        {"wrong root", "<glade/>", "not <interface>"},
        {"document type", "<!DOCTYPE interface [<!ENTITY a \"b\">]><interface/>",
         "document type declarations"},
        {"object without class", window("<child><object id=\"push:1\"/></child>"), "no class"},
        {"identifier on no kind of control", window(packed("GtkBox", "push:1")),
         "no kind of control"},
        {"malformed identifier", window(packed("GtkButton", "push:one")),
         "not a control identifier"},
        {"repeated id", window(packed("GtkButton", "push:1") + packed("GtkLabel", "push:1")),
         "used twice"},
        {"foreign action",
         window(
             packed("GtkButton", "push:1", "<property name=\"action-name\">app.quit</property>")),
         "not \"win.\""},
        {"bad boolean",
         window(packed("GtkButton", "push:1", "<property name=\"visible\">maybe</property>")),
         "not a boolean"},
        {"bad number",
         interface("<object class=\"GtkWindow\" id=\"W\"><property "
                   "name=\"default-width\">wide</property></object>"),
         "not a number"},
        {"property without name", window(packed("GtkButton", "push:1", "<property>x</property>")),
         "no name"},
        {"nested too deeply", window(nested), "nested too deeply"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const auto parsed = InterfaceDescription::parse(test.xml);
        EXPECT_FALSE(parsed.description);
        EXPECT_NE(parsed.error.find(test.reason), std::string::npos) << parsed.error;
        // A search from the end that may only match at position 0 is a test for the prefix: every
        // error must begin by naming its line.
        EXPECT_EQ(parsed.error.rfind("line ", 0), 0u) << parsed.error;
    }
}
