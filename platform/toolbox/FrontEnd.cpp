/*
 * Turns a person's actions into toolbox events and delivers them synchronously to a window's
 * handlers. Each action is first checked against the model; an empty result means nothing was
 * sent, while a status comes from the handlers. Button commands go to the control's own window,
 * menu commands to the front window.
 */
#include "platform/toolbox/FrontEnd.h"

#include "platform/toolbox/Event.h"
#include "platform/toolbox/EventLoop.h"

namespace platform::toolbox {

std::optional<OSStatus> pressControl(Control& control) {
    const ControlState state = control.state();
    if (!control.window().visible() || !state.visible || !state.enabled || control.command() == 0)
        return std::nullopt;
    return sendCommand(control.window(), HICommand{0, control.command(), {0, 0}});
}

std::optional<OSStatus> chooseMenuItem(std::size_t menu, std::size_t item) {
    const MenuBar* menuBar = Desktop::shared().menuBar();
    Window* window = Desktop::shared().frontWindow();
    if (!menuBar || !window || menu >= menuBar->menus().size() ||
        item >= menuBar->menus()[menu].items.size())
        return std::nullopt;
    const MenuItemDescription& chosen = menuBar->menus()[menu].items[item];
    if (!chosen.enabled || chosen.command == 0)
        return std::nullopt;
    // Menu references and item indexes count from 1 here, so menu 0, item 2 is sent as menu 1,
    // item 3.
    return sendCommand(
        *window, HICommand{kHICommandFromMenu,
                           chosen.command,
                           {static_cast<MenuRef>(menu + 1), static_cast<MenuItemIndex>(item + 1)}});
}

std::optional<OSStatus> closeWindow(Window& window) {
    if (!window.visible())
        return std::nullopt;
    // Hiding comes first, so a handler that closes the window again gets an empty result instead
    // of a second event.
    window.setVisible(false);
    Event event = Event::windowClosed();
    return window.eventTarget().deliver(event);
}

void endRequested(const std::function<void(Window&)>& close) {
    Window* window = Desktop::shared().frontWindow();
    if (!window)
        QuitApplicationEventLoop();
    else if (window->visible())
        close(*window);
}

OSStatus sendCommand(Window& window, const HICommand& command) {
    Event event = Event::command(command);
    return window.eventTarget().deliver(event);
}

OSStatus sendCommandWithoutParameter(Window& window) {
    Event event = Event::commandWithoutParameter();
    return window.eventTarget().deliver(event);
}

} // namespace platform::toolbox
