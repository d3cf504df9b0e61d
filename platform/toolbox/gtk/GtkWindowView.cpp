#include "platform/toolbox/gtk/GtkWindowView.h"

#include "platform/Translation.h"
#include "platform/toolbox/FrontEnd.h"

#include <cctype>
#include <filesystem>

namespace platform::toolbox::gtk {

namespace {

// The GTK checks also accept derived types, so a check button passes as a push button. The casts
// in renderText and renderControl rely on this test having passed.
bool fitsKind(GObject* object, ControlKind kind) {
    switch (kind) {
    case ControlKind::pushButton:
        return GTK_IS_BUTTON(object);
    case ControlKind::staticText:
        return GTK_IS_LABEL(object);
    case ControlKind::progressBar:
        return GTK_IS_PROGRESS_BAR(object);
    case ControlKind::popupButton:
        return GTK_IS_COMBO_BOX(object);
    case ControlKind::imageView:
        return GTK_IS_IMAGE(object);
    }
    return false;
}

std::vector<GtkWidget*> childrenOf(GtkWidget* container) {
    std::vector<GtkWidget*> children;
    GList* list = gtk_container_get_children(GTK_CONTAINER(container));
    for (GList* link = list; link; link = link->next)
        children.push_back(GTK_WIDGET(link->data));
    // Frees only the list's links; the widgets still belong to the container, so the returned
    // pointers are borrowed.
    g_list_free(list);
    return children;
}

// The items of `submenu` that send something, nested submenus flattened and separators left
// out: the order in which the interface reader lists a menu's items.
void collectMenuItems(GtkWidget* submenu, std::vector<GtkWidget*>& items) {
    for (GtkWidget* child : childrenOf(submenu)) {
        if (!GTK_IS_MENU_ITEM(child) || GTK_IS_SEPARATOR_MENU_ITEM(child))
            continue;
        // An item that opens a submenu is replaced by that submenu's items. Open, a separator,
        // Recent holding A and B, then Quit gives Open, A, B, Quit.
        if (GtkWidget* nested = gtk_menu_item_get_submenu(GTK_MENU_ITEM(child)))
            collectMenuItems(nested, items);
        else
            items.push_back(child);
    }
}

// GTK shows only UTF-8; the model's texts are bytes as the application gave them.
std::string validUtf8(const std::string& text) {
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string result(valid);
    g_free(valid);
    return result;
}

// The label GTK parses back into `text` with `mnemonic` underlined: underscores doubled, one
// underscore before the first occurrence of the mnemonic.
std::string mnemonicLabel(const std::string& text, char mnemonic) {
    // With mnemonic 'a', "Save_as" becomes "S_ave__as": the first 'a' is marked, the underscore
    // doubled and the later 'a' left alone. A mnemonic that does not occur marks nothing.
    std::string label;
    bool marked = false;
    // Matching ignores case. The cast is needed because tolower is undefined for negative values,
    // which bytes of UTF-8 text can be where char is signed.
    const auto folded = [](char c) { return std::tolower(static_cast<unsigned char>(c)); };
    for (const char c : text) {
        if (!marked && folded(c) == folded(mnemonic)) {
            label += '_';
            marked = true;
        }
        if (c == '_')
            label += '_';
        label += c;
    }
    return label;
}

// A status bar's new text is announced, so that a screen reader says it without the person
// going there. ATK 2.46 has the signal but not yet its function (atk_object_announce).
void announceStatus(GtkWidget* widget, const std::string& text) {
    AtkObject* accessible = gtk_widget_get_accessible(widget);
    if (text.empty() || atk_object_get_role(accessible) != ATK_ROLE_STATUSBAR ||
        g_signal_lookup("announcement", ATK_TYPE_OBJECT) == 0)
        return;
    g_signal_emit_by_name(accessible, "announcement", text.c_str());
}

void renderText(GtkWidget* widget, const Control& control, const std::string& text) {
    const std::string shown = validUtf8(text);
    const char mnemonic = control.mnemonic();
    if (GTK_IS_BUTTON(widget)) {
        gtk_button_set_use_underline(GTK_BUTTON(widget), mnemonic != 0);
        gtk_button_set_label(GTK_BUTTON(widget),
                             mnemonic ? mnemonicLabel(shown, mnemonic).c_str() : shown.c_str());
    } else if (mnemonic) {
        gtk_label_set_text_with_mnemonic(GTK_LABEL(widget), mnemonicLabel(shown, mnemonic).c_str());
    } else {
        gtk_label_set_text(GTK_LABEL(widget), shown.c_str());
        announceStatus(widget, shown);
    }
}

constexpr OSType kQuitCommand = fourCharCode("exit");

// The style sheet beside an interface description, for the whole screen; null when there is none
// or it does not parse (said only to the developer who asks, G_MESSAGES_DEBUG).
GtkCssProvider* loadStyleSheet(const std::filesystem::path& nibPath) {
    std::filesystem::path path = nibPath;
    path.replace_extension(".css");
    std::error_code ignored;
    if (!std::filesystem::is_regular_file(path, ignored))
        return nullptr;
    GtkCssProvider* provider = gtk_css_provider_new();
    GError* failure = nullptr;
    if (!gtk_css_provider_load_from_path(provider, path.c_str(), &failure)) {
        g_debug("%s: %s", path.c_str(), failure->message);
        g_error_free(failure);
        g_object_unref(provider);
        return nullptr;
    }
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(),
                                              GTK_STYLE_PROVIDER(provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    return provider;
}

// A pixbuf over the model's pixels (straight RGBA, as GdkPixbuf keeps them), which holds its own
// reference to the image instead of copying it.
GdkPixbuf* pixbufOf(const std::shared_ptr<const Image>& image) {
    // The heap-held shared_ptr keeps the pixels alive for as long as GLib uses them; the free
    // function deletes it when the last reference to the bytes goes.
    auto* kept = new std::shared_ptr<const Image>(image);
    GBytes* bytes = g_bytes_new_with_free_func(
        image->rgba().data(), image->rgba().size(),
        [](gpointer held) { delete static_cast<std::shared_ptr<const Image>*>(held); }, kept);
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8,
                                                  image->width(), image->height(), image->stride());
    // The pixbuf holds its own reference to the bytes, so dropping this one leaves the pixbuf as
    // their owner.
    g_bytes_unref(bytes);
    return pixbuf;
}

// A GTK window holds one child: `above` and the window's content go into a column in its place.
void packAboveContent(GtkWindow* window, GtkWidget* above) {
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(column), above, FALSE, FALSE, 0);
    if (GtkWidget* content = gtk_bin_get_child(GTK_BIN(window))) {
        g_object_ref(content);
        gtk_container_remove(GTK_CONTAINER(window), content);
        gtk_box_pack_start(GTK_BOX(column), content, TRUE, TRUE, 0);
        g_object_unref(content);
    }
    gtk_container_add(GTK_CONTAINER(window), column);
    gtk_widget_show(column);
}

void renderImage(GtkWidget* widget, const std::shared_ptr<const Image>& image) {
    if (!image) {
        gtk_image_clear(GTK_IMAGE(widget));
        return;
    }
    GdkPixbuf* pixbuf = pixbufOf(image);
    gtk_image_set_from_pixbuf(GTK_IMAGE(widget), pixbuf);
    // The image widget has taken its own reference, so the one from pixbufOf is released here.
    g_object_unref(pixbuf);
}

} // namespace

// Takes over the caller's reference to the builder. The window is held by reference and must
// outlive the view.
GtkWindowView::GtkWindowView(Window& window, GtkBuilder* builder, GtkWindow* widget,
                             CloseRequest onCloseRequest)
    : window_(window), builder_(builder), widget_(widget),
      onCloseRequest_(std::move(onCloseRequest)) {}

GtkWindowView::~GtkWindowView() {
    gtk_widget_destroy(GTK_WIDGET(widget_));
    g_object_unref(builder_);
    if (styleSheet_) {
        gtk_style_context_remove_provider_for_screen(gdk_screen_get_default(),
                                                     GTK_STYLE_PROVIDER(styleSheet_));
        g_object_unref(styleSheet_);
    }
}

GtkWindowView::Built GtkWindowView::build(Window& window, const MenuBar* menuBar,
                                          CloseRequest onCloseRequest) {
    GtkBuilder* builder = gtk_builder_new();
    gtk_builder_set_translation_domain(builder, translationDomain());
    // Only these objects and what they contain; an id the file does not hold is passed over.
    std::vector<const gchar*> ids{window.name().c_str()};
    if (menuBar)
        ids.push_back(menuBar->name().c_str());
    ids.push_back(nullptr);
    GError* failure = nullptr;
    if (!gtk_builder_add_objects_from_file(builder, window.nibPath().c_str(),
                                           const_cast<gchar**>(ids.data()), &failure)) {
        Built result{nullptr, window.nibPath().string() + ": " + failure->message};
        g_error_free(failure);
        g_object_unref(builder);
        return result;
    }
    GObject* toplevel = gtk_builder_get_object(builder, window.name().c_str());
    if (!toplevel || !GTK_IS_WINDOW(toplevel)) {
        g_object_unref(builder);
        return {nullptr, "the window " + window.name() + " is not a GTK window"};
    }
    // The view owns the builder from here on, and with it every object built.
    std::unique_ptr<GtkWindowView> view(
        new GtkWindowView(window, builder, GTK_WINDOW(toplevel), std::move(onCloseRequest)));
    view->styleSheet_ = loadStyleSheet(window.nibPath());
    std::string error;
    if (!view->findControls(error))
        return {nullptr, error};
    view->addNoticeBar();
    if (menuBar) {
        GObject* bar = gtk_builder_get_object(builder, menuBar->name().c_str());
        if (bar && !GTK_IS_MENU_BAR(bar))
            return {nullptr, "the menu bar " + menuBar->name() + " is not a GTK menu bar"};
        if (bar && !view->attachMenuBar(GTK_MENU_BAR(bar), *menuBar, error))
            return {nullptr, error};
    }
    view->connectSignals();
    view->render();
    return {std::move(view), {}};
}

// Stops at the first control without a fitting widget. Skipping it instead would shift the later
// entries, and render() pairs controls_ with the snapshot's states by index.
bool GtkWindowView::findControls(std::string& error) {
    for (const auto& control : window_.controls()) {
        GObject* object = gtk_builder_get_object(builder_, control->builderId().c_str());
        if (!object || !fitsKind(object, control->kind())) {
            error = "the control " + control->builderId() + " has no widget of its kind";
            return false;
        }
        controls_.push_back({control.get(), GTK_WIDGET(object)});
    }
    return true;
}

bool GtkWindowView::attachMenuBar(GtkMenuBar* menuBar, const MenuBar& model, std::string& error) {
    const std::vector<GtkWidget*> menus = childrenOf(GTK_WIDGET(menuBar));
    if (menus.size() != model.menus().size()) {
        error = "the menu bar " + model.name() + " has other menus than the toolbox read";
        return false;
    }
    GtkAccelGroup* shortcuts = gtk_accel_group_new();
    gtk_window_add_accel_group(widget_, shortcuts);
    g_object_unref(shortcuts);
    for (std::size_t menu = 0; menu < menus.size(); ++menu) {
        std::vector<GtkWidget*> items;
        if (GTK_IS_MENU_ITEM(menus[menu]))
            if (GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(menus[menu])))
                collectMenuItems(submenu, items);
        if (items.size() != model.menus()[menu].items.size()) {
            error = "the menu " + model.menus()[menu].builderId +
                    " has other items than the toolbox read";
            return false;
        }
        for (std::size_t item = 0; item < items.size(); ++item) {
            // The toolbox sends the command. GTK's own action lookup finds no action and leaves
            // the item disabled, so the enabling is the model's again.
            gtk_actionable_set_action_name(GTK_ACTIONABLE(items[item]), nullptr);
            gtk_widget_set_sensitive(items[item], model.menus()[menu].items[item].enabled);
            if (model.menus()[menu].items[item].command == kQuitCommand)
                gtk_widget_add_accelerator(items[item], "activate", shortcuts, GDK_KEY_q,
                                           GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE);
            menuItems_.push_back(std::make_unique<MenuPosition>(MenuPosition{menu, item}));
            g_signal_connect(items[item], "activate", G_CALLBACK(onMenuItemActivated),
                             menuItems_.back().get());
        }
    }
    packAboveContent(widget_, GTK_WIDGET(menuBar));
    menuBar_ = menuBar;
    return true;
}

// Above the window's own content (and below the menu bar, which goes above both).
void GtkWindowView::addNoticeBar() {
    noticeBar_ = gtk_info_bar_new();
    gtk_info_bar_set_message_type(GTK_INFO_BAR(noticeBar_), GTK_MESSAGE_WARNING);
    noticeLabel_ = gtk_label_new(nullptr);
    gtk_label_set_line_wrap(GTK_LABEL(noticeLabel_), TRUE);
    gtk_label_set_xalign(GTK_LABEL(noticeLabel_), 0);
    gtk_label_set_selectable(GTK_LABEL(noticeLabel_), TRUE);
    gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(noticeBar_))),
                      noticeLabel_);
    gtk_widget_show(noticeLabel_);
    // Showing the whole window must not show an empty bar.
    gtk_widget_set_no_show_all(noticeBar_, TRUE);
    packAboveContent(widget_, noticeBar_);
}

void GtkWindowView::renderNotice(const std::string& notice) {
    gtk_label_set_text(GTK_LABEL(noticeLabel_), validUtf8(notice).c_str());
    gtk_widget_set_visible(noticeBar_, !notice.empty());
}

void GtkWindowView::connectSignals() {
    for (const ControlView& view : controls_) {
        if (view.control->kind() != ControlKind::pushButton)
            continue;
        gtk_actionable_set_action_name(GTK_ACTIONABLE(view.widget), nullptr);
        g_signal_connect(view.widget, "clicked", G_CALLBACK(onButtonClicked), view.control);
    }
    // The handler keeps this view's address, so the view must not move; it cannot be copied and is
    // handed out through a unique_ptr.
    g_signal_connect(widget_, "delete-event", G_CALLBACK(onDeleteEvent), this);
}

GtkWidget* GtkWindowView::controlWidget(const Control& control) const {
    for (const ControlView& view : controls_)
        if (view.control == &control)
            return view.widget;
    return nullptr;
}

void GtkWindowView::render() {
    WindowSnapshot now = window_.snapshot();
    if (!rendered_ || rendered_->title != now.title)
        gtk_window_set_title(widget_, validUtf8(now.title).c_str());
    if (!rendered_ || rendered_->notice != now.notice)
        renderNotice(now.notice);
    if (!visibilityHeld_ && renderedVisible_ != now.visible) {
        gtk_widget_set_visible(GTK_WIDGET(widget_), now.visible);
        renderedVisible_ = now.visible;
    }
    for (std::size_t i = 0; i < controls_.size(); ++i)
        renderControl(controls_[i], rendered_ ? &rendered_->controls[i] : nullptr, now.controls[i]);
    rendered_ = std::move(now);
}

void GtkWindowView::renderControl(const ControlView& view, const ControlState* before,
                                  const ControlState& now) {
    GtkWidget* widget = view.widget;
    if (!before || before->visible != now.visible)
        gtk_widget_set_visible(widget, now.visible);
    if (!before || before->enabled != now.enabled)
        gtk_widget_set_sensitive(widget, now.enabled);
    switch (view.control->kind()) {
    case ControlKind::pushButton:
    case ControlKind::staticText:
        if (!before || before->text != now.text)
            renderText(widget, *view.control, now.text);
        break;
    case ControlKind::progressBar:
        // Compares the resulting fraction, so a changed range or value that yields the same
        // fraction leaves the bar alone.
        if (!before || before->fraction() != now.fraction())
            gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(widget), now.fraction());
        break;
    case ControlKind::imageView:
        // Opacity and stacking order have no counterpart here: the logo has a row of its own
        // and nothing lies under or over it.
        if (!before || before->image != now.image)
            renderImage(widget, now.image);
        if (!before || before->alpha != now.alpha)
            gtk_widget_set_opacity(widget, now.alpha);
        break;
    // Only visibility and sensitivity, set above for all kinds, are rendered for a pop-up button.
    case ControlKind::popupButton:
        break;
    }
}

void GtkWindowView::onButtonClicked(GtkButton*, gpointer control) {
    pressControl(*static_cast<Control*>(control));
}

void GtkWindowView::onMenuItemActivated(GtkMenuItem*, gpointer position) {
    // The indices count from zero: menu 1, item 2 is the third flattened item of the second menu.
    const auto& chosen = *static_cast<const MenuPosition*>(position);
    chooseMenuItem(chosen.menu, chosen.item);
}

gboolean GtkWindowView::onDeleteEvent(GtkWidget*, GdkEvent*, gpointer view) {
    auto& self = *static_cast<GtkWindowView*>(view);
    self.onCloseRequest_(self);
    // The toolbox decides what a close means; GTK never destroys the window on its own.
    return TRUE;
}

} // namespace platform::toolbox::gtk
