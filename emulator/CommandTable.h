#pragma once

#include "driver/DriverBackend.h"
#include "emulator/CommandContext.h"

#include <cstdint>
#include <functional>
#include <map>

namespace emulator {

// The command handlers by command number. A handler answers the record in place and returns
// kStatusSuccess, or the failure to report (the record is then not returned). Commands without a
// handler fail.
class CommandTable {
public:
    using Handler = std::function<driver::Status(CommandContext&)>;

    // One handler per command: adding a second for the same number is a programming error.
    void add(std::uint32_t command, Handler handler);
    [[nodiscard]] const Handler* find(std::uint32_t command) const;

private:
    std::map<std::uint32_t, Handler> handlers_;
};

// Each group of commands adds its handlers from the driver's constructor; state a group keeps per
// device belongs in EmulatedDevice.

// The identity, firmware and byte-sending commands: 18 to 24, 33, 34 and 36.
void addDeviceCommands(CommandTable& table);

} // namespace emulator
