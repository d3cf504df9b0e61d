/*
 * Looks a command up by scanning the menus, then each menu's items, in stored order, so the first
 * of several items sharing it wins.
 */
#include "platform/toolbox/MenuBar.h"

namespace platform::toolbox {

std::optional<MenuBar::Found> MenuBar::findCommand(OSType command) const {
    for (std::size_t menu = 0; menu < description_.menus.size(); ++menu) {
        const auto& items = description_.menus[menu].items;
        for (std::size_t item = 0; item < items.size(); ++item)
            if (items[item].command == command)
                return Found{menu, item};
    }
    return std::nullopt;
}

} // namespace platform::toolbox
