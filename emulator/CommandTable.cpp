/*
 * Maps each command number to one handler: emplace() never replaces an entry, so a duplicate
 * throws, and an unknown number gives a null pointer.
 */
#include "emulator/CommandTable.h"

#include <stdexcept>
#include <string>

namespace emulator {

void CommandTable::add(std::uint32_t command, Handler handler) {
    if (!handlers_.emplace(command, std::move(handler)).second)
        throw std::logic_error("two handlers for driver command " + std::to_string(command));
}

const CommandTable::Handler* CommandTable::find(std::uint32_t command) const {
    const auto found = handlers_.find(command);
    return found == handlers_.end() ? nullptr : &found->second;
}

} // namespace emulator
