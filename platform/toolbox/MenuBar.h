#pragma once

#include "platform/toolbox/InterfaceDescription.h"

#include <filesystem>

namespace platform::toolbox {

// The application's menu bar: menus and their items with the commands they send. Fixed once
// installed, so any thread may read it.
class MenuBar {
public:
    MenuBar(MenuBarDescription description, std::filesystem::path nibPath)
        : description_(std::move(description)), nibPath_(std::move(nibPath)) {}

    // The menu bar's object id in the interface description ("MenuBar").
    [[nodiscard]] const std::string& name() const { return description_.name; }
    // The interface description it was read from (a front end may build its widgets from it).
    [[nodiscard]] const std::filesystem::path& nibPath() const { return nibPath_; }
    [[nodiscard]] const std::vector<MenuDescription>& menus() const { return description_.menus; }
    // The item that sends `command`, with its menu's and its own 0-based positions.
    struct Found {
        std::size_t menu;
        std::size_t item;
    };
    [[nodiscard]] std::optional<Found> findCommand(OSType command) const;

private:
    MenuBarDescription description_;
    std::filesystem::path nibPath_;
};

} // namespace platform::toolbox
