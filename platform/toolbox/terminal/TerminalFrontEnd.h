#pragma once

#include "platform/WakeEvent.h"
#include "platform/toolbox/FrontEnd.h"
#include "platform/toolbox/terminal/Screen.h"
#include "platform/toolbox/terminal/TerminalWindowView.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace platform::toolbox::terminal {

// The ncurses front end: the front window of the model, drawn in the terminal that the program
// runs in (see TerminalWindowView for the layout and the keys). The terminal is taken over only
// while the event loop runs (Screen), and given back as it was on every way out.
//
// The event loop waits on the keyboard, the main run loop's wake-up and its next timer, and a
// wake-up of its own (model changes, quit requests, signals); it never polls. A model change,
// from any thread, only notes that the screen is out of date and wakes the loop, which redraws
// once for any number of changes; DrawControls redraws at once.
//
// Closing the window (q, Ctrl+C) sends the window-closed event; when the application does not
// quit on it, the window stays shown, so that a pending prompt can still be answered and the
// window closed again later. SIGINT, SIGTERM and SIGHUP, from the front end's creation on, are
// taken by the event loop as that same close request (endRequested), with the terminal given
// back on the loop's way out; one the process was started to ignore stays ignored.
//
// Without a terminal on standard input and output, no menu bar or window can be made; the
// first attempt says so in one line on standard error.
class TerminalFrontEnd final : public FrontEnd {
public:
    static TerminalFrontEnd& shared();

    // Main thread: the view of `window`; null for a window this front end did not make.
    [[nodiscard]] TerminalWindowView* view(const Window& window) const;

    bool windowCreated(Window& window) override;
    bool menuBarInstalled(const MenuBar& menuBar) override;
    void windowChanged(Window& window, const WindowChange& change) override;
    void drawControls(Window& window) override;
    void runEventLoop() override;
    void quitEventLoop() override;

private:
    class LoopScope;

    TerminalFrontEnd();

    bool terminalReady();
    [[nodiscard]] TerminalWindowView* shownView() const;
    [[nodiscard]] bool quitRequested() const;
    void waitForWork(bool& inputOpen);
    void takeEndRequest();
    void takeResize();
    void takeKeys();
    void perform(const TerminalWindowView::Action& action, TerminalWindowView& view);
    void closeRequested(Window& window);
    void redraw();

    std::optional<bool> terminalReady_;                      // main thread
    std::vector<std::unique_ptr<TerminalWindowView>> views_; // main thread
    std::unique_ptr<Screen> screen_;                         // main thread, while the loop runs
    // Wakes the loop besides the run loop and the keyboard: model changes, quit requests, signals.
    WakeEvent wakeup_;
    std::atomic<bool> redrawPending_{true};

    mutable std::mutex loopMutex_;
    bool loopRunning_ = false;
    bool quitRequested_ = false;
};

} // namespace platform::toolbox::terminal
