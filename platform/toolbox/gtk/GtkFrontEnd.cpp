#include "platform/toolbox/gtk/GtkFrontEnd.h"

#include "platform/ApplicationNames.h"
#include "platform/Translation.h"
#include "platform/toolbox/Desktop.h"
#include "platform/toolbox/gtk/RunLoopSource.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
        // The windows' class on X11 (WM_CLASS), which the desktop entry names as StartupWMClass;
        // GTK's start sets its own.
        if (names.applicationId != nullptr)
            gdk_set_program_class(names.applicationId);
        if (*gtkReady_)
            startDesktopApplication();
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

void GtkFrontEnd::startDesktopApplication() {
    const ApplicationNames& names = applicationNames();
    if (names.applicationId == nullptr || !g_application_id_is_valid(names.applicationId))
        return;
    if (names.displayName != nullptr)
        g_set_application_name(tr(names.displayName));
    // Without a session bus GLib runs the application on its own, as every start did before,
    // and the updater-active flag still keeps a second updater from looking for a device.
    GtkApplication* application =
        gtk_application_new(names.applicationId, G_APPLICATION_DEFAULT_FLAGS);
    GError* failure = nullptr;
    if (!g_application_register(G_APPLICATION(application), nullptr, &failure)) {
        g_debug("%s", failure->message);
        g_error_free(failure);
        g_object_unref(application);
        return;
    }
    if (g_application_get_is_remote(G_APPLICATION(application))) {
        // The first start raises its window; this one has taken nothing and ends.
        g_application_activate(G_APPLICATION(application));
        if (GDBusConnection* connection =
                g_application_get_dbus_connection(G_APPLICATION(application)))
            g_dbus_connection_flush_sync(connection, nullptr, nullptr);
        std::exit(EXIT_SUCCESS);
    }
    g_signal_connect(application, "activate", G_CALLBACK(onActivate), this);
    application_ = application;
}

// Another start of the program: the person wants the window.
void GtkFrontEnd::onActivate(GApplication*, gpointer self) {
    const Window* front = Desktop::shared().frontWindow();
    GtkWindowView* shown = front ? static_cast<GtkFrontEnd*>(self)->view(*front) : nullptr;
    if (shown && front->visible())
        gtk_window_present(shown->widget());
}

void GtkFrontEnd::addHelpMenu(GtkWindowView& view) {
    GtkWidget* help = gtk_menu_item_new_with_mnemonic(tr("_Help"));
    GtkWidget* items = gtk_menu_new();
    GtkWidget* about = gtk_menu_item_new_with_mnemonic(tr("_About"));
    g_signal_connect(about, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer self) {
                         static_cast<GtkFrontEnd*>(self)->showAbout();
                     }),
                     this);
    gtk_menu_shell_append(GTK_MENU_SHELL(items), about);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(help), items);
    gtk_menu_shell_append(GTK_MENU_SHELL(view.menuBar()), help);
    gtk_widget_show_all(help);
}

void GtkFrontEnd::showAbout() {
    if (about_) {
        gtk_window_present(GTK_WINDOW(about_));
        return;
    }
    const ApplicationNames& names = applicationNames();
    about_ = gtk_about_dialog_new();
    g_object_add_weak_pointer(G_OBJECT(about_), reinterpret_cast<gpointer*>(&about_));
    GtkAboutDialog* dialog = GTK_ABOUT_DIALOG(about_);
    // It stands over the window whose menu opened it.
    if (const Window* front = Desktop::shared().frontWindow(); front && view(*front))
        gtk_window_set_transient_for(GTK_WINDOW(about_), view(*front)->widget());
    gtk_window_set_modal(GTK_WINDOW(about_), TRUE);
    if (names.displayName != nullptr)
        gtk_about_dialog_set_program_name(dialog, tr(names.displayName));
    if (names.version != nullptr)
        gtk_about_dialog_set_version(dialog, names.version);
    if (names.homepage != nullptr)
        gtk_about_dialog_set_website(dialog, names.homepage);
    if (names.license != nullptr && std::strcmp(names.license, "MIT") == 0)
        gtk_about_dialog_set_license_type(dialog, GTK_LICENSE_MIT_X11);
    else if (names.license != nullptr)
        gtk_about_dialog_set_license(dialog, names.license);
    if (names.desktopId != nullptr &&
        gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), names.desktopId))
        gtk_about_dialog_set_logo_icon_name(dialog, names.desktopId);
    g_signal_connect(about_, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_window_present(GTK_WINDOW(about_));
}

void GtkFrontEnd::notifyInBackground(Window& window, const std::string& text) {
    RunLoop::main().post([this, &window, text] {
        GtkWindowView* shown = view(window);
        if (!application_ || !shown || gtk_window_is_active(shown->widget()))
            return;
        GNotification* notification = g_notification_new(gtk_window_get_title(shown->widget()));
        g_notification_set_body(notification, text.c_str());
        // One at a time: a newer outcome replaces an older one still shown.
        g_application_send_notification(G_APPLICATION(application_), "outcome", notification);
        g_object_unref(notification);
    });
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
    if (application_) {
        gtk_window_set_application(built.view->widget(), application_);
        if (built.view->menuBar())
            addHelpMenu(*built.view);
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
