#include "platform/toolbox/gtk/GtkFrontEnd.h"

#include "platform/ApplicationNames.h"
#include "platform/Translation.h"
#include "platform/toolbox/Desktop.h"
#include "platform/toolbox/gtk/RunLoopSource.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <glib-unix.h>

namespace platform::toolbox {

FrontEnd& frontEnd() {
    return gtk::GtkFrontEnd::shared();
}

namespace gtk {

namespace {

constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP};

bool startedIgnoring(int signal) {
    struct sigaction current {};
    return sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

} // namespace

GtkFrontEnd::GtkFrontEnd() {
    watchEndSignals();
}

GtkFrontEnd& GtkFrontEnd::shared() {
    // Never destroyed: the widgets live as long as the model's windows, until the process ends.
    static auto* frontEnd = new GtkFrontEnd();
    return *frontEnd;
}

GtkWindowView* GtkFrontEnd::view(const Window& window) const {
    for (const auto& view : views_)
        if (&view->window() == &window)
            return view.get();
    return nullptr;
}

void GtkFrontEnd::reset() {
    views_.clear();
    Desktop::shared().clear();
}

// From now on these signals no longer end the process at once: GLib notes them and the event
// loop, once it runs, treats each as the person closing the window.
void GtkFrontEnd::watchEndSignals() {
    for (int signal : kEndSignals) {
        // A signal the process was started to ignore (nohup, a background job) stays ignored.
        if (startedIgnoring(signal))
            continue;
        g_unix_signal_add(
            signal,
            [](gpointer self) {
                static_cast<GtkFrontEnd*>(self)->endRequestedBySignal();
                return gboolean{G_SOURCE_CONTINUE};
            },
            this);
    }
}

void GtkFrontEnd::endRequestedBySignal() {
    endRequested([this](Window& window) {
        if (GtkWindowView* shown = view(window))
            closeRequested(*shown);
    });
}

bool GtkFrontEnd::gtkReady() {
    if (!gtkReady_) {
        // The program chose its locale (startTranslations); GTK keeps it.
        gtk_disable_setlocale();
        // The name under which the accessibility bus and the window manager list the program.
        if (!g_get_prgname())
            g_set_prgname(program_invocation_short_name);
        gtkReady_ = gtk_init_check(nullptr, nullptr) != FALSE;
        const ApplicationNames& names = applicationNames();
        // The icon the desktop entry names, from the icon theme.
        if (*gtkReady_ && names.desktopId != nullptr)
            gtk_window_set_default_icon_name(names.desktopId);
        if (!*gtkReady_ && names.terminalProgram != nullptr)
            std::fprintf(stderr, tr("%s: cannot open the display; run %s in a terminal instead\n"),
                         program_invocation_short_name, names.terminalProgram);
        else if (!*gtkReady_)
            std::fprintf(stderr, tr("%s: cannot open the display\n"),
                         program_invocation_short_name);
    }
    return *gtkReady_;
}

bool GtkFrontEnd::windowCreated(Window& window) {
    if (!gtkReady())
        return false;
    auto built = GtkWindowView::build(window, Desktop::shared().menuBar(),
                                      [this](GtkWindowView& view) { closeRequested(view); });
    if (!built.view) {
        // Only for the developer who asks for it (G_MESSAGES_DEBUG); the user sees no window.
        g_debug("%s", built.error.c_str());
        return false;
    }
    views_.push_back(std::move(built.view));
    return true;
}

bool GtkFrontEnd::menuBarInstalled(const MenuBar&) {
    return gtkReady();
}

void GtkFrontEnd::windowChanged(Window& window, const WindowChange&) {
    if (RunLoop::isMainThread()) {
        if (GtkWindowView* shown = view(window))
            shown->render();
        return;
    }
    // One render in flight is enough: it reads the model as it is when it runs.
    if (!renderPosted_.exchange(true))
        RunLoop::main().post([this] {
            renderPosted_ = false;
            renderAll();
        });
}

void GtkFrontEnd::renderAll() {
    for (const auto& view : views_)
        view->render();
}

void GtkFrontEnd::drawControls(Window& window) {
    if (GtkWindowView* shown = view(window)) {
        shown->render();
        gtk_widget_queue_draw(GTK_WIDGET(shown->widget()));
    }
}

void GtkFrontEnd::runEventLoop() {
    const RunLoopSource runLoop(RunLoop::main());
    {
        std::lock_guard lock(loopMutex_);
        loopRunning_ = true;
        quitRequested_ = false;
    }
    while (!quitRequested())
        g_main_context_iteration(nullptr, TRUE);
    std::lock_guard lock(loopMutex_);
    loopRunning_ = false;
}

void GtkFrontEnd::quitEventLoop() {
    std::lock_guard lock(loopMutex_);
    if (!loopRunning_)
        return;
    quitRequested_ = true;
    g_main_context_wakeup(nullptr);
}

bool GtkFrontEnd::quitRequested() const {
    std::lock_guard lock(loopMutex_);
    return quitRequested_;
}

void GtkFrontEnd::closeRequested(GtkWindowView& view) {
    // The model hides the window while the event is delivered; the screen waits for the outcome.
    view.holdVisibility(true);
    const auto delivered = closeWindow(view.window());
    view.holdVisibility(false);
    // The application went on: the window stays, in the model as on screen, so that a pending
    // prompt can be answered and the window closed again later.
    if (delivered && !quitRequested())
        view.window().setVisible(true);
    view.render();
}

} // namespace gtk
} // namespace platform::toolbox
