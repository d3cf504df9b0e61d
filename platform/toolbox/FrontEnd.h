#pragma once

#include "platform/toolbox/Desktop.h"
#include "platform/toolbox/MenuBar.h"
#include "platform/toolbox/Window.h"

#include <functional>
#include <optional>
#include <string>

namespace platform::toolbox {

// The seam between the toolbox and what shows it to a person (GTK, the terminal) or to a test
// (headless). The toolbox core keeps the model (Desktop, Window, Control, MenuBar), the events,
// the timers and the resources; a front end shows the model, drives the main event loop and
// turns a person's actions into the calls below.
//
// Each front end is its own library (toolbox_headless, toolbox_gtk, toolbox_terminal) that
// defines `frontEnd()`; exactly one is linked into an executable, directly (not through another
// library), so that its definition is always part of the link.
class FrontEnd {
public:
    virtual ~FrontEnd() = default;

    // Main thread, inside CreateWindowFromNib: the model of `window` is complete and hidden. The
    // front end makes its view of it (GTK builds its widgets from `window.nibPath()`). False
    // makes CreateWindowFromNib fail.
    virtual bool windowCreated(Window& window) = 0;
    // Main thread, inside SetMenuBarFromNib (which the application calls before
    // CreateWindowFromNib): the front end makes its view of the menu bar, for the window it
    // will show (GTK builds it from `menuBar.nibPath()`). False makes SetMenuBarFromNib fail.
    virtual bool menuBarInstalled(const MenuBar& menuBar) = 0;
    // Any thread: `window` has changed as `change` says. Called on the thread that made the
    // change, after the window's lock has been released; calls from several threads may overlap
    // and arrive out of order (`change.revision` orders them). A front end whose widgets belong
    // to the main thread carries the change there (or reads `window.snapshot()` there later);
    // it may call any toolbox read from here.
    virtual void windowChanged(Window& window, const WindowChange& change) = 0;
    // Main thread (DrawControls): brings every control of `window` on screen up to its state.
    virtual void drawControls(Window& window) = 0;
    // Main thread (RunApplicationEventLoop): runs the front end's event loop, dispatching
    // `RunLoop::main()` (run it, or wait on its `wakeFd`/`timeout` and call `dispatch`) so that
    // posted work, timers, commands and device notifications are delivered, until
    // `quitEventLoop` is called.
    virtual void runEventLoop() = 0;
    // Any thread (QuitApplicationEventLoop): makes `runEventLoop` return once the event in hand
    // is handled. Not remembered while the loop is not running.
    virtual void quitEventLoop() = 0;
    // Any thread (NotifyInBackground): `text` is worth telling the person even when they work in
    // another window. A front end that can tell that its window is not in front shows `text`
    // beside it (GTK: a desktop notification); one that cannot keeps to the window, which shows
    // the same text, and does nothing here.
    virtual void notifyInBackground(Window& window, const std::string& text) {
        (void)window;
        (void)text;
    }
};

// The front end linked into this executable.
FrontEnd& frontEnd();

// What a front end sends on a person's behalf. Main thread; each delivers the event to the
// window's handlers at once and returns their status (eventNotHandledErr when none took it).

// Presses a button: sends its command when the control is visible and enabled and has one, and
// the window is visible; nothing (and no status) otherwise.
std::optional<OSStatus> pressControl(Control& control);
// Chooses item `item` of menu `menu` (0-based positions in `Desktop::menuBar()`): sends its
// command, marked as coming from the menu, to the front window; nothing when there is no such
// enabled item with a command, or no window.
std::optional<OSStatus> chooseMenuItem(std::size_t menu, std::size_t item);
// The person closed the window: it is hidden, then the window-closed event is sent; nothing
// when the window is not visible.
std::optional<OSStatus> closeWindow(Window& window);
// Someone outside the program asked it to end (SIGINT, SIGTERM, SIGHUP): the same as the person
// closing the front window, through the front end's own `close`, so that the application
// decides as it does then (work that must not be cut off finishes first). Without a window no
// command can reach the application, so nothing of that kind can run, and the event loop is
// quit at once. A front window that is not visible (not shown yet, or being closed) is left as
// it is.
void endRequested(const std::function<void(Window&)>& close);
// Sends a command event with the given command record.
OSStatus sendCommand(Window& window, const HICommand& command);
// Sends a command event without a command parameter (reading it fails).
OSStatus sendCommandWithoutParameter(Window& window);

} // namespace platform::toolbox
