#pragma once

#include "emulator/ControlRequest.h"
#include "emulator/DeviceConfig.h"

#include <cstdint>
#include <optional>

namespace emulator {

// A method call as the driver's request hook sees it, before the driver answers it.
struct DriverRequest {
    // Counted from 0 since the hook was set, in the order the calls reached the driver.
    std::uint64_t index = 0;
    // The device the call's connection leads to; nothing for a connection the driver does not
    // know (closed, or lost in a restart), whose call fails.
    std::optional<DeviceId> device;
    std::uint32_t command = 0;
    // Command 34 to a known device: its control request, read in that device's layout.
    std::optional<ControlRequest> request;
};

} // namespace emulator
