#pragma once

#include "emulator/CommandContext.h"
#include "platform/iokit/DriverBackend.h"

#include <cstdint>
#include <functional>
#include <map>

namespace emulator {

// The driver commands the emulator answers.
enum DriverCommand : std::uint32_t {
    kCommandDeviceText0 = 18,
    kCommandDeviceText1 = 19,
    kCommandDeviceFlag = 20,
    kCommandDeviceDescriptor = 21,
    kCommandDriverVersion = 22,
    kCommandFirmwareVersion = 23,
    kCommandFirmwareVersionText = 24,
    kCommandPrepareFirmwareUpdate = 33,
    kCommandControlRequest = 34,
    kCommandSendCPortBytes = 36,
};

// The command handlers by command number. A handler answers the record in place and returns
// kStatusSuccess, or the failure to report (the record is then not returned). Commands without a
// handler fail.
class CommandTable {
public:
    using Handler = std::function<platform::iokit::Status(CommandContext&)>;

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
