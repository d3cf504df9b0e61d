// The GTK front end with real widgets, in an X server (xvfb-run). The cases of
// GtkFrontEndWithoutDisplay run in a process of their own without one.
#include "platform/toolbox/gtk/GtkFrontEnd.h"

#include "platform/corefoundation/CFBundle.h"
#include "platform/toolbox/Desktop.h"
#include "platform/toolbox/Toolbox.h"
#include "tests/platform/toolbox/ToolboxProbe.h"
#include "tests/support/Eventually.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

using platform::toolbox::Control;
using platform::toolbox::gtk::GtkFrontEnd;

namespace {

// What the window's handlers received; main thread only.
struct Received {
    std::vector<HICommand> commands;
    int closes = 0;
    // When false, onClosed() leaves the loop running, like an application that stays open after a
    // close request.
    bool quitOnClose = true;
};

// Copies the command out of the event, because the record is examined after the handler has
// returned. Ending the loop here has no effect when a test presses a button without running it.
OSStatus onCommand(EventHandlerCallRef, EventRef event, void* data) {
    HICommand command{};
    if (GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr, sizeof command,
                          nullptr, &command) != noErr)
        return eventNotHandledErr;
    static_cast<Received*>(data)->commands.push_back(command);
    QuitApplicationEventLoop();
    return noErr;
}

OSStatus onClosed(EventHandlerCallRef, EventRef, void* data) {
    auto& received = *static_cast<Received*>(data);
    ++received.closes;
    if (received.quitOnClose)
        QuitApplicationEventLoop();
    return noErr;
}

// Ends the event loop once `done` holds or the tests' wait limit has passed.
struct Deadline {
    explicit Deadline(std::function<bool()> until) : done(std::move(until)) {}

    std::function<bool()> done;
    // Fixed when the object is built, not when the loop starts, so a Deadline is best made just
    // before the run it limits.
    std::chrono::steady_clock::time_point end =
        std::chrono::steady_clock::now() + test_support::kEventuallyLimit;
    // Tells a run that timed out from one that was quit; checkDeadline() sets it afresh on each
    // tick.
    bool expired = false;
};

// Polls the condition on the main thread, where the loop's timers fire, so `done` may read
// widgets.
void checkDeadline(EventLoopTimerRef, void* data) {
    auto& deadline = *static_cast<Deadline*>(data);
    deadline.expired = std::chrono::steady_clock::now() >= deadline.end;
    if (deadline.done() || deadline.expired)
        QuitApplicationEventLoop();
}

// Runs the front end's event loop until it is quit, at the latest when the deadline ends it.
void runEventLoop(Deadline& deadline) {
    // The first tick comes at once and the next ones every 5 ms, so a condition that already holds
    // ends the loop almost immediately.
    EventLoopTimerRef timer = nullptr;
    EXPECT_EQ(InstallEventLoopTimer(GetMainEventLoop(), 0, 5 * kEventDurationMillisecond,
                                    checkDeadline, &deadline, &timer),
              noErr);
    RunApplicationEventLoop();
    // The timer holds a pointer to the caller's Deadline and must not outlive this call.
    RemoveEventLoopTimer(timer);
}

// The condition is asked once more after the loop, because a handler such as onClosed() may have
// ended it between two ticks. The result therefore says whether the condition holds, not what
// stopped the loop.
bool runEventLoopUntil(std::function<bool()> done) {
    Deadline deadline(std::move(done));
    runEventLoop(deadline);
    return deadline.done();
}

// GTK hands over the list but not the widgets in it: the links are freed here, while the container
// goes on owning its children.
std::vector<GtkWidget*> children(GtkWidget* container) {
    std::vector<GtkWidget*> found;
    GList* list = gtk_container_get_children(GTK_CONTAINER(container));
    for (GList* link = list; link; link = link->next)
        found.push_back(GTK_WIDGET(link->data));
    g_list_free(list);
    return found;
}

// An ASSERT needs a function returning void and leaves only this one, so the calling test carries
// on after a failure.
void setText(Control& control, const std::string& text) {
    ASSERT_EQ(SetControlData(&control, kControlEntireControl, kControlStaticTextTextTag,
                             static_cast<Size>(text.size()), text.data()),
              noErr);
}

std::shared_ptr<const platform::Image> logo() {
    CGImageRef image = probe::copyLogo();
    // Takes a share in the decoded pixels before the CGImage is released, so the result outlives
    // it.
    auto decoded = image ? image->image() : nullptr;
    CFRelease(image);
    return decoded;
}

// The front end and the main bundle are shared by the whole process, so both are reset before and
// after each case; otherwise a window or resource folder left by one case would reach the next.
// Widgets are looked up afresh by builder id on each use, and the handlers write to `received`,
// which lives as long as the test.
class GtkFrontEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A GTK call made wrongly is a failure here, not a line on the terminal.
        g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL));
        GtkFrontEnd::shared().reset();
        CFBundleGetMainBundle()->setResourceFolder(std::nullopt);
    }
    void TearDown() override {
        GtkFrontEnd::shared().reset();
        CFBundleGetMainBundle()->setResourceFolder(std::nullopt);
    }

    void openMainWindow() {
        IBNibRef nib = nullptr;
        ASSERT_EQ(CreateNibReference(CFSTR("halven_nib"), &nib), noErr);
        // The menu bar is named before the window is made, because its widgets are built together
        // with the window's and packed into the same column.
        ASSERT_EQ(SetMenuBarFromNib(nib, CFSTR("MenuBar")), noErr);
        ASSERT_EQ(CreateWindowFromNib(nib, CFSTR("MainWindow"), &window), noErr);
        // The window does not depend on the nib reference once it has been made.
        DisposeNibReference(nib);
        const EventTypeSpec commands{kEventClassCommand, kEventCommandProcess};
        const EventTypeSpec closed{kEventClassWindow, kEventWindowClosed};
        InstallEventHandler(GetWindowEventTarget(window), onCommand, 1, &commands, &received,
                            nullptr);
        InstallEventHandler(GetWindowEventTarget(window), onClosed, 1, &closed, &received, nullptr);
    }

    // The id has to exist in the description: a null result would be dereferenced here.
    Control& control(const char* builderId) const { return *window->findControl(builderId); }
    GtkWidget* widget(const char* builderId) const {
        return GtkFrontEnd::shared().view(*window)->controlWidget(control(builderId));
    }
    GtkWidget* windowWidget() const {
        return GTK_WIDGET(GtkFrontEnd::shared().view(*window)->widget());
    }
    // The string belongs to the label and goes away when its text changes, so callers compare it
    // at once or copy it.
    const char* statusShown() const { return gtk_label_get_text(GTK_LABEL(widget("stxt:2"))); }
    double progressShown() const {
        return gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(widget("prgb:4")));
    }
    bool sensitive(const char* builderId) const {
        return gtk_widget_get_sensitive(widget(builderId));
    }

    // Walks from the window to its column, the menu bar at the top, the first menu and that menu's
    // first item. A change in the order of the description would make this return another item.
    GtkWidget* quitMenuItem() const {
        GtkWidget* column = gtk_bin_get_child(GTK_BIN(windowWidget()));
        GtkWidget* menuBar = children(column).front();
        GtkWidget* fileMenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(children(menuBar).front()));
        return children(fileMenu).front();
    }

    // The commands received, by name.
    std::vector<std::string> commands() const {
        std::vector<std::string> names;
        for (const HICommand& command : received.commands)
            names.push_back(probe::commandName(command.commandID));
        return names;
    }

    WindowRef window = nullptr;
    Received received;
};

TEST_F(GtkFrontEndTest, BuildsAWidgetOfItsKindForEveryControlAndPacksTheMenuBarAbove) {
    openMainWindow();
    // Lists each control of the description. The size check below fails when one is added there
    // but not here.
    const std::vector<std::pair<const char*, GType>> kinds{
        {"push:3", GTK_TYPE_BUTTON},    {"push:6", GTK_TYPE_BUTTON},
        {"push:7", GTK_TYPE_BUTTON},    {"push:10", GTK_TYPE_BUTTON},
        {"stxt:2", GTK_TYPE_LABEL},     {"prgb:4", GTK_TYPE_PROGRESS_BAR},
        {"popb:5", GTK_TYPE_COMBO_BOX}, {"imag:1", GTK_TYPE_IMAGE}};
    EXPECT_EQ(window->controls().size(), kinds.size());
    for (const auto& [builderId, type] : kinds) {
        SCOPED_TRACE(builderId);
        ASSERT_NE(widget(builderId), nullptr);
        // Accepts subclasses too, so a description may use a more special widget of the same kind.
        EXPECT_TRUE(g_type_is_a(G_OBJECT_TYPE(widget(builderId)), type));
        // This is the widget's own flag, not whether it is on screen, so it can be compared while
        // the window is still hidden.
        EXPECT_EQ(gtk_widget_get_visible(widget(builderId)), control(builderId).state().visible);
    }
    GtkWidget* column = gtk_bin_get_child(GTK_BIN(windowWidget()));
    ASSERT_TRUE(GTK_IS_BOX(column));
    EXPECT_TRUE(GTK_IS_MENU_BAR(children(column).front()));
    EXPECT_TRUE(gtk_widget_get_sensitive(quitMenuItem()));

    EXPECT_FALSE(gtk_widget_get_visible(windowWidget()));
    ShowWindow(window);
    EXPECT_TRUE(gtk_widget_get_visible(windowWidget()));
}

TEST_F(GtkFrontEndTest, MainThreadChangesAreOnScreenWhenTheCallReturns) {
    openMainWindow();
    // `shown` is asked straight after `change` with no event loop in between, so an update that
    // was merely queued would fail.
    struct Case {
        const char* what;
        std::function<void()> change;
        std::function<bool()> shown;
    };
    // The cases run in order on one window and build on each other: "enabled" undoes "disabled",
    // the value 200 is beyond the maximum of 112 set by the case before it, and "no logo" removes
    // the logo just set.
    const std::vector<Case> cases{
        {"status text", [&] { setText(control("stxt:2"), "Writing block 5 of 112."); },
         [&] { return std::string(statusShown()) == "Writing block 5 of 112."; }},
        {"bytes that are not UTF-8 shown as replacement characters",
         [&] { setText(control("stxt:2"), "Caf\xe9"); },
         [&] { return std::string(statusShown()) == "Caf\xef\xbf\xbd"; }},
        {"button text keeps its mnemonic and its underscores",
         [&] { setText(control("push:3"), "Update_now"); },
         [&] {
             // The first underscore marks the mnemonic U. The one in the text is doubled because
             // GTK shows a double underscore as a single plain one.
             return std::string(gtk_button_get_label(GTK_BUTTON(widget("push:3")))) ==
                        "_Update__now" &&
                    gtk_button_get_use_underline(GTK_BUTTON(widget("push:3")));
         }},
        {"disabled", [&] { DisableControl(&control("push:3")); },
         [&] { return !sensitive("push:3"); }},
        {"enabled", [&] { EnableControl(&control("push:3")); },
         [&] { return sensitive("push:3"); }},
        {"hidden", [&] { HideControl(&control("push:3")); },
         [&] { return !gtk_widget_get_visible(widget("push:3")); }},
        {"shown", [&] { ShowControl(&control("push:7")); },
         [&] { return gtk_widget_get_visible(widget("push:7")); }},
        {"progress in its range",
         [&] {
             // With a minimum of 0, 56 / 112 = 0.5, which a double holds exactly, so == is good
             // enough in the check.
             SetControlMaximum(&control("prgb:4"), 112);
             SetControlValue(&control("prgb:4"), 56);
         },
         [&] { return progressShown() == 0.5; }},
        {"progress beyond its range is full", [&] { SetControlValue(&control("prgb:4"), 200); },
         [&] { return progressShown() == 1.0; }},
        {"title",
         [&] {
             // A Pascal string: the byte 5 counts the letters of Title, and the escape ends at T,
             // which is not a hexadecimal digit.
             const unsigned char title[] = "\x05Title";
             SetWTitle(window, title);
         },
         [&] { return std::string(gtk_window_get_title(GTK_WINDOW(windowWidget()))) == "Title"; }},
        {"logo", [&] { control("imag:1").setImage(logo()); },
         [&] {
             GdkPixbuf* shown = gtk_image_get_pixbuf(GTK_IMAGE(widget("imag:1")));
             return shown && gdk_pixbuf_get_width(shown) == 320 &&
                    gdk_pixbuf_get_height(shown) == 80;
         }},
        {"no logo", [&] { HIImageViewSetImage(&control("imag:1"), nullptr); },
         [&] {
             return gtk_image_get_storage_type(GTK_IMAGE(widget("imag:1"))) == GTK_IMAGE_EMPTY;
         }},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        each.change();
        EXPECT_TRUE(each.shown());
    }
}

TEST_F(GtkFrontEndTest, ChangesFromAnotherThreadReachTheScreenThroughTheEventLoop) {
    openMainWindow();
    ShowWindow(window);
    // Set on the main thread and so drawn at once; it is the text that must still be there after
    // the worker has changed the model.
    setText(control("stxt:2"), "before");
    SetControlMaximum(&control("prgb:4"), 112);
    std::thread worker([&] {
        setText(control("stxt:2"), "from the worker");
        SetControlValue(&control("prgb:4"), 28);
        DisableControl(&control("push:3"));
    });
    // Once joined, the worker has made all its changes, and since no loop has run yet the checks
    // below do not depend on timing.
    worker.join();
    // Nothing was drawn from the worker: the widgets wait for the main thread.
    EXPECT_STREQ(statusShown(), "before");
    EXPECT_TRUE(sensitive("push:3"));
    // Waits for all three changes together, as they need not be drawn in the same pass; 28 / 112 =
    // 0.25.
    EXPECT_TRUE(runEventLoopUntil([&] {
        return std::string(statusShown()) == "from the worker" && progressShown() == 0.25 &&
               !sensitive("push:3");
    }));
}

TEST_F(GtkFrontEndTest, DrawControlsBringsEveryControlUpToDate) {
    openMainWindow();
    std::thread worker([&] {
        setText(control("stxt:2"), "redrawn");
        HideControl(&control("push:10"));
    });
    worker.join();
    // No event loop runs in this case, so only this call can have brought the worker's changes to
    // the widgets.
    DrawControls(window);
    EXPECT_STREQ(statusShown(), "redrawn");
    EXPECT_FALSE(gtk_widget_get_visible(widget("push:10")));
}

TEST_F(GtkFrontEndTest, ButtonsAndMenuItemsSendTheirCommandsThroughTheToolbox) {
    openMainWindow();
    ShowWindow(window);
    gtk_button_clicked(GTK_BUTTON(widget("push:3")));
    gtk_menu_item_activate(GTK_MENU_ITEM(quitMenuItem()));
    // An ASSERT because the lines below index the first two records. Both commands have arrived
    // without a loop: pressing a button or a menu item calls the handler directly.
    ASSERT_EQ(commands(), (std::vector<std::string>{"flsh", "exit"}));
    // The record is packed: its fields are read as values, never bound to references.
    EXPECT_EQ(UInt32{received.commands[0].attributes}, 0u);
    // Only the command from the menu carries this flag and the menu fields; menu items are counted
    // from 1.
    EXPECT_EQ(UInt32{received.commands[1].attributes}, kHICommandFromMenu);
    EXPECT_EQ(MenuRef{received.commands[1].menu.menuRef}, 1u);
    EXPECT_EQ(MenuItemIndex{received.commands[1].menu.menuItemIndex}, 1u);

    // The model decides: a disabled or hidden button sends nothing, however it is pressed.
    DisableControl(&control("push:3"));
    gtk_button_clicked(GTK_BUTTON(widget("push:3")));
    // push:7 is hidden from the start, as the description has it, while push:3 was disabled just
    // above. The count stays at the two commands from before.
    gtk_button_clicked(GTK_BUTTON(widget("push:7")));
    EXPECT_EQ(received.commands.size(), 2u);
}

TEST_F(GtkFrontEndTest, ACloseRequestTheApplicationQuitsOnHidesTheWindow) {
    openMainWindow();
    ShowWindow(window);
    // GTK queues the close request instead of handling it here, so the event loop has to run
    // before the handler hears of it.
    gtk_window_close(GTK_WINDOW(windowWidget()));
    EXPECT_TRUE(runEventLoopUntil([&] { return received.closes == 1; }));
    EXPECT_FALSE(window->visible());
    EXPECT_FALSE(gtk_widget_get_visible(windowWidget()));
    EXPECT_NE(GtkFrontEnd::shared().view(*window), nullptr); // hidden, never destroyed
}

TEST_F(GtkFrontEndTest, ACloseRequestTheApplicationGoesOnFromKeepsTheWindowUsable) {
    openMainWindow();
    ShowWindow(window);
    ShowControl(&control("push:7")); // a prompt is waiting
    // Now onClosed() does not quit, and the run below is ended by the deadline's timer once the
    // close has been counted.
    received.quitOnClose = false;
    gtk_window_close(GTK_WINDOW(windowWidget()));
    EXPECT_TRUE(runEventLoopUntil([&] { return received.closes == 1; }));
    EXPECT_TRUE(window->visible());
    EXPECT_TRUE(gtk_widget_get_visible(windowWidget()));

    // The prompt can still be answered, and the window closed again.
    gtk_button_clicked(GTK_BUTTON(widget("push:7")));
    // The list holds just this command, so the refused close sent none of its own.
    EXPECT_EQ(commands(), std::vector<std::string>{"pbok"});
    // The second close takes the quitting path, which shows that the first one left nothing behind
    // that would block it.
    received.quitOnClose = true;
    gtk_window_close(GTK_WINDOW(windowWidget()));
    EXPECT_TRUE(runEventLoopUntil([&] { return received.closes == 2; }));
    EXPECT_FALSE(gtk_widget_get_visible(windowWidget()));
}

TEST_F(GtkFrontEndTest, TheEventLoopRunsPostedWorkAndEndsOnAQuitFromAnyThread) {
    bool posted = false;
    // Posted work waits for the loop, so `posted` stays false until the run below.
    platform::RunLoop::main().post([&] { posted = true; });
    EXPECT_TRUE(runEventLoopUntil([&] { return posted; }));

    std::thread quitter;
    // The thread is started from inside the loop on purpose: a quit that came before the loop was
    // running would be forgotten, and the run would last until the deadline.
    platform::RunLoop::main().post([&] { quitter = std::thread(QuitApplicationEventLoop); });
    // A condition that never holds leaves two ways out, the quit and the time limit, and `expired`
    // tells which one it was.
    Deadline never([] { return false; });
    runEventLoop(never);
    EXPECT_FALSE(never.expired);
    // Safe to touch here because the posted work assigned `quitter` on this same thread during the
    // run.
    quitter.join();
}

TEST_F(GtkFrontEndTest, AQuitWhileTheLoopIsNotRunningIsNotRemembered) {
    // If this quit were remembered, the run below would end at once with `fired` still false.
    QuitApplicationEventLoop();
    bool fired = false;
    // Taken before the timer is added, so the time measured cannot come out shorter than the
    // timer's 50 ms.
    const auto start = std::chrono::steady_clock::now();
    platform::RunLoop::main().addTimer(std::chrono::milliseconds(50), {}, [&] { fired = true; });
    EXPECT_TRUE(runEventLoopUntil([&] { return fired; }));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

// Descriptions that the toolbox reads but GtkBuilder rejects: the window cannot be built, the
// call fails and nothing is left on screen.
TEST_F(GtkFrontEndTest, ADescriptionGtkRejectsFailsTheWindowWithoutLeavingWidgets) {
    const auto folder = std::filesystem::path(::testing::TempDir()) / "gtk_front_end_nibs";
    std::filesystem::create_directories(folder);
    // Each case below rewrites the same file in this folder; TearDown() points the bundle back at
    // its usual one.
    CFBundleGetMainBundle()->setResourceFolder(folder);
    const std::string menuBar =
        R"(<object class="GtkMenuBar" id="MenuBar"><child><object class="GtkMenuItem" id="File">
           <property name="label">File</property></object></child></object>)";
    // The first two cases fail on the window and the last on the menu bar. All three are
    // well-formed XML, so reading the description succeeds.
    const std::vector<std::pair<const char*, std::string>> cases{
        {"a window class GTK does not know",
         menuBar + R"(<object class="GtkFancyWindow" id="MainWindow"/>)"},
        {"a property GTK does not know", menuBar + R"(<object class="GtkWindow" id="MainWindow">
                        <property name="no-such-property">1</property></object>)"},
        {"a menu bar GTK rejects",
         R"(<object class="GtkMenuBar" id="MenuBar"><property name="bogus">1</property></object>
            <object class="GtkWindow" id="MainWindow"/>)"},
    };
    for (const auto& [what, objects] : cases) {
        SCOPED_TRACE(what);
        std::ofstream(folder / "halven_nib.ui") << "<interface>" << objects << "</interface>";
        // The top-level windows are counted before and after, because a half-built window left
        // behind would still be in GTK's list.
        GList* before = gtk_window_list_toplevels();
        IBNibRef nib = nullptr;
        ASSERT_EQ(CreateNibReference(CFSTR("halven_nib"), &nib), noErr);
        // Succeeds even for the rejected menu bar, since GTK gets to see the menu bar only when
        // the window is built.
        EXPECT_EQ(SetMenuBarFromNib(nib, CFSTR("MenuBar")), noErr);
        WindowRef made = nullptr;
        EXPECT_EQ(CreateWindowFromNib(nib, CFSTR("MainWindow"), &made), frontEndFailedErr);
        EXPECT_EQ(made, nullptr);
        DisposeNibReference(nib);
        GList* after = gtk_window_list_toplevels();
        EXPECT_EQ(g_list_length(after), g_list_length(before));
        // Frees the lists only; the windows in them belong to GTK.
        g_list_free(before);
        g_list_free(after);
    }
}

TEST(GtkFrontEndWithoutDisplay, MakesNoWindowAndStillRunsTheEventLoop) {
    // With a display the calls below would succeed and the case would prove nothing, so it stops
    // here.
    ASSERT_EQ(std::getenv("DISPLAY"), nullptr) << "run this case without an X display";
    IBNibRef nib = nullptr;
    ASSERT_EQ(CreateNibReference(CFSTR("halven_nib"), &nib), noErr);
    // Without a display the menu bar call already fails, unlike with a description GTK rejects,
    // where the window call is the first to fail.
    EXPECT_EQ(SetMenuBarFromNib(nib, CFSTR("MenuBar")), frontEndFailedErr);
    WindowRef window = nullptr;
    EXPECT_EQ(CreateWindowFromNib(nib, CFSTR("MainWindow"), &window), frontEndFailedErr);
    DisposeNibReference(nib);
    EXPECT_EQ(window, nullptr);

    // The loop must still serve timers with no window: this one sets the flag, and the deadline's
    // own timer then ends the run.
    bool fired = false;
    platform::RunLoop::main().addTimer(std::chrono::milliseconds(20), {}, [&] { fired = true; });
    EXPECT_TRUE(runEventLoopUntil([&] { return fired; }));
}

} // namespace
