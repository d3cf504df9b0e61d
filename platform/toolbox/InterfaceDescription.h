#pragma once

#include "platform/toolbox/Control.h"
#include "platform/toolbox/ToolboxTypes.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::toolbox {

// What the interface description says of one control: an object whose id is a control
// identifier written as signature, colon, number ("push:3").
struct ControlDescription {
    std::string builderId;
    ControlID identifier;
    ControlKind kind;
    std::string text;
    char mnemonic = 0;
    std::string accessibleName;
    std::string tooltip;
    OSType command = 0; // from its action name "win.xxxx"
    bool visible = false;
    bool enabled = true;
};

struct WindowDescription {
    std::string name; // the object id
    std::string title;
    int defaultWidth = -1; // -1: unset
    int defaultHeight = -1;
    std::vector<ControlDescription> controls; // in document order
};

struct MenuItemDescription {
    std::string builderId;
    std::string label;
    char mnemonic = 0;
    OSType command = 0;
    bool enabled = true;
};

struct MenuDescription {
    std::string builderId;
    std::string title;
    char mnemonic = 0;
    std::vector<MenuItemDescription> items; // the items of its submenu, nested ones flattened
};

struct MenuBarDescription {
    std::string name;
    std::vector<MenuDescription> menus;
};

// An interface description: the GtkBuilder XML of the windows and menu bars, read by our own
// reader so that every front end sees the same controls. Read are: the top-level objects of
// class GtkWindow (or a subclass named *Window) and GtkMenuBar; inside a window every object
// whose id is a control identifier, of a class that maps to a control kind (GtkButton,
// GtkLabel, GtkProgressBar, GtkComboBox/GtkComboBoxText, GtkImage); the properties label,
// use-underline, visible, sensitive, action-name, tooltip-text and title; and the accessible
// name of an accessible internal child. Everything else is passed over.
class InterfaceDescription {
public:
    struct Result;

    // Reads the XML text. Fails, with a message that says where and why, on XML that is not
    // well formed, a root other than <interface>, a control identifier on an object of no
    // control kind, a malformed or repeated identifier, an action name that is not "win."
    // followed by four characters, or a boolean property that is not a boolean.
    static Result parse(std::string_view xml);

    [[nodiscard]] const std::vector<WindowDescription>& windows() const { return windows_; }
    [[nodiscard]] const WindowDescription* findWindow(std::string_view name) const;
    [[nodiscard]] const MenuBarDescription* findMenuBar(std::string_view name) const;

    // "flsh" from "win.flsh"; nothing for any other form.
    static std::optional<OSType> commandFromActionName(std::string_view actionName);
    // ('push', 3) from "push:3"; nothing for any other form.
    static std::optional<ControlID> identifierFromObjectId(std::string_view objectId);

private:
    friend class InterfaceReader;

    std::vector<WindowDescription> windows_;
    std::vector<MenuBarDescription> menuBars_;
};

struct InterfaceDescription::Result {
    std::optional<InterfaceDescription> description;
    std::string error; // empty on success
};

} // namespace platform::toolbox
