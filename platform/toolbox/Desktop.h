#pragma once

#include "platform/toolbox/MenuBar.h"
#include "platform/toolbox/Window.h"

#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

namespace platform::toolbox {

// The process's windows and its menu bar, as the nib calls made them. Windows are never
// destroyed while the process runs (the application never disposes of them), so front ends and
// tests may keep the pointers. Any thread.
class Desktop {
public:
    static Desktop& shared();

    // In the order they were created.
    [[nodiscard]] std::vector<Window*> windows() const;
    // The most recently created window of that name; null for none.
    [[nodiscard]] Window* findWindow(std::string_view name) const;
    // The window that receives menu commands: the most recently created one; null for none.
    [[nodiscard]] Window* frontWindow() const;
    // The installed menu bar; null before SetMenuBarFromNib.
    [[nodiscard]] const MenuBar* menuBar() const;

    Window& addWindow(std::unique_ptr<Window> window);
    const MenuBar& setMenuBar(std::unique_ptr<MenuBar> menuBar);

    // Tests only: forgets every window and menu bar. Nothing may use them afterwards.
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<Window>> windows_;
    // Earlier menu bars are kept, so that a reference to one stays valid.
    std::vector<std::unique_ptr<MenuBar>> menuBars_;
};

} // namespace platform::toolbox
