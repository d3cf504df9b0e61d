#pragma once

#include "platform/toolbox/FrontEnd.h"
#include "platform/toolbox/gtk/GtkWindowView.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform::toolbox::gtk {

// The GTK 3 front end. Each window of the model gets real widgets (GtkWindowView); only the main
// thread touches them. A change made on the main thread is rendered before the toolbox call
// returns; one made on another thread is carried to the main thread through the main run loop
// and rendered there as soon as the event loop is free.
//
// The main event loop iterates GLib's default main context, on which the main run loop is one
// source among GTK's own (RunLoopSource). A close request from the window manager becomes the
// window-closed event; when the application does not quit on it, the window stays on screen and
// visible in the model, so that it can still be answered and closed again. SIGINT, SIGTERM and
// SIGHUP, from the front end's creation on, are taken by the event loop as that same close
// request (endRequested); one the process was started to ignore stays ignored. The menu bar shows
// in each window created after it was installed whose description holds it.
//
// GTK is set up on first use, without touching the process's locale. Without a display every
// window creation fails, with one line on standard error, and the event loop still runs the run
// loop (and a signal ends it).
//
// A program that names its application ID (ApplicationNames) is a desktop application: one per
// ID and user, through the session bus. A second start asks the first to raise its front window
// and then ends the process with status 0, before its application has set anything up; without
// a session bus every start keeps its own window. Its windows belong to the application (their
// application ID and class), a window with a menu bar gets a Help menu with About (the program's
// version, address and licence), and notifyInBackground sends a desktop notification through the
// application while the window is not the active one.
class GtkFrontEnd final : public FrontEnd {
public:
    static GtkFrontEnd& shared();

    // Main thread: the widgets of `window`; null when none were built for it.
    [[nodiscard]] GtkWindowView* view(const Window& window) const;
    // Tests only, main thread: destroys every window's widgets and forgets the model's windows
    // and menu bars (Desktop::clear).
    void reset();

    bool windowCreated(Window& window) override;
    bool menuBarInstalled(const MenuBar& menuBar) override;
    void windowChanged(Window& window, const WindowChange& change) override;
    void drawControls(Window& window) override;
    void runEventLoop() override;
    void quitEventLoop() override;
    void notifyInBackground(Window& window, const std::string& text) override;

private:
    GtkFrontEnd();

    void watchEndSignals();
    void endRequestedBySignal();
    bool gtkReady();
    void startDesktopApplication();
    void addHelpMenu(GtkWindowView& view);
    void showAbout();
    static void onActivate(GApplication* application, gpointer self);
    void renderAll();
    void closeRequested(GtkWindowView& view);
    [[nodiscard]] bool quitRequested() const;

    std::optional<bool> gtkReady_;                      // main thread
    std::vector<std::unique_ptr<GtkWindowView>> views_; // main thread
    GtkApplication* application_ = nullptr;             // main thread; lives with the process
    GtkWidget* about_ = nullptr;                        // main thread; the About window shown
    std::atomic<bool> renderPosted_{false};

    mutable std::mutex loopMutex_;
    bool loopRunning_ = false;
    bool quitRequested_ = false;
};

} // namespace platform::toolbox::gtk
