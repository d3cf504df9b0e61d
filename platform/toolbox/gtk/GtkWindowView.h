#pragma once

#include "platform/toolbox/MenuBar.h"
#include "platform/toolbox/Window.h"

#include <functional>
#include <gtk/gtk.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::toolbox::gtk {

// The GTK widgets of one window of the model, built by GtkBuilder from the window's interface
// description, with the menu bar packed above the window's content. Every control of the model
// has its widget, found by its builder id. Buttons send their command through the toolbox, menu
// items theirs through the menu bar, and a close request goes to `onCloseRequest`; nothing here
// acts on its own. The menu item that sends the quit command ('exit') also answers Ctrl+Q, the
// desktop's shortcut for it. A static text whose accessible role the description makes a status
// bar announces each new text to screen readers (AT-SPI's object:announcement). A style sheet
// beside the description (its name with ".css") styles the window. Main thread only.
class GtkWindowView {
public:
    using CloseRequest = std::function<void(GtkWindowView&)>;

    struct Built;
    // Builds the widgets of `window`, and of `menuBar` when the window's description holds it.
    // Fails, saying why, when GtkBuilder rejects the description, or when the window, a control
    // or the menu bar it holds is missing or not of its kind.
    static Built build(Window& window, const MenuBar* menuBar, CloseRequest onCloseRequest);

    ~GtkWindowView();
    GtkWindowView(const GtkWindowView&) = delete;
    GtkWindowView& operator=(const GtkWindowView&) = delete;

    [[nodiscard]] Window& window() const { return window_; }
    [[nodiscard]] GtkWindow* widget() const { return widget_; }
    // The widget of a control of this window; null for a control of another window.
    [[nodiscard]] GtkWidget* controlWidget(const Control& control) const;
    // The menu bar packed above the window's content; null when the window shows none.
    [[nodiscard]] GtkMenuBar* menuBar() const { return menuBar_; }

    // Brings the widgets up to the model's current state, touching only what changed since the
    // last call.
    void render();
    // While held, the window's own visibility is left as it is on screen (a close request is
    // being answered and its outcome is not known yet).
    void holdVisibility(bool hold) { visibilityHeld_ = hold; }

private:
    struct ControlView {
        Control* control;
        GtkWidget* widget;
    };
    struct MenuPosition {
        std::size_t menu;
        std::size_t item;
    };

    GtkWindowView(Window& window, GtkBuilder* builder, GtkWindow* widget,
                  CloseRequest onCloseRequest);

    bool findControls(std::string& error);
    bool attachMenuBar(GtkMenuBar* menuBar, const MenuBar& model, std::string& error);
    void addNoticeBar();
    void renderNotice(const std::string& notice);
    void connectSignals();
    void renderControl(const ControlView& view, const ControlState* before,
                       const ControlState& now);

    static void onButtonClicked(GtkButton* button, gpointer control);
    static void onMenuItemActivated(GtkMenuItem* item, gpointer position);
    static gboolean onDeleteEvent(GtkWidget* widget, GdkEvent* event, gpointer view);

    Window& window_;
    GtkBuilder* builder_;
    GtkWindow* widget_;
    GtkMenuBar* menuBar_ = nullptr;
    // The interface description's style sheet (its name with ".css"), while the window lives.
    GtkCssProvider* styleSheet_ = nullptr;
    CloseRequest onCloseRequest_;
    std::vector<ControlView> controls_; // in the order of Window::controls()
    // The window's notice: an info bar above its content, hidden while there is none.
    GtkWidget* noticeBar_ = nullptr;
    GtkWidget* noticeLabel_ = nullptr;
    std::vector<std::unique_ptr<MenuPosition>> menuItems_;
    std::optional<WindowSnapshot> rendered_;
    std::optional<bool> renderedVisible_;
    bool visibilityHeld_ = false;
};

struct GtkWindowView::Built {
    std::unique_ptr<GtkWindowView> view;
    std::string error;
};

} // namespace platform::toolbox::gtk
