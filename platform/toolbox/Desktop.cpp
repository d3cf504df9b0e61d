/*
 * Keeps the shared lists of windows and menu bars, reading and changing them under one mutex. New
 * entries go to the end, so the last window added counts as the front one and the last menu bar as
 * the current one.
 */
#include "platform/toolbox/Desktop.h"

namespace platform::toolbox {

Desktop& Desktop::shared() {
    static Desktop desktop;
    return desktop;
}

std::vector<Window*> Desktop::windows() const {
    std::lock_guard lock(mutex_);
    std::vector<Window*> windows;
    for (const auto& window : windows_)
        windows.push_back(window.get());
    return windows;
}

Window* Desktop::findWindow(std::string_view name) const {
    std::lock_guard lock(mutex_);
    // Searched from the back, so of two windows with the same name the later one is found.
    for (auto it = windows_.rbegin(); it != windows_.rend(); ++it)
        if ((*it)->name() == name)
            return it->get();
    return nullptr;
}

Window* Desktop::frontWindow() const {
    std::lock_guard lock(mutex_);
    return windows_.empty() ? nullptr : windows_.back().get();
}

const MenuBar* Desktop::menuBar() const {
    std::lock_guard lock(mutex_);
    return menuBars_.empty() ? nullptr : menuBars_.back().get();
}

Window& Desktop::addWindow(std::unique_ptr<Window> window) {
    std::lock_guard lock(mutex_);
    windows_.push_back(std::move(window));
    return *windows_.back();
}

const MenuBar& Desktop::setMenuBar(std::unique_ptr<MenuBar> menuBar) {
    std::lock_guard lock(mutex_);
    menuBars_.push_back(std::move(menuBar));
    return *menuBars_.back();
}

// Destroys the windows and bars, so no pointer or reference handed out earlier may be used
// afterwards.
void Desktop::clear() {
    std::lock_guard lock(mutex_);
    windows_.clear();
    menuBars_.clear();
}

} // namespace platform::toolbox
