#pragma once

#include "driver/DriverBackend.h"
#include "emulator/DeviceConfig.h"
#include "emulator/Fault.h"
#include "emulator/FirmwareVersion.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace emulator {

// A device as the emulator's status shows it.
struct DeviceStatus {
    DeviceId id = 0;
    std::string serialNumber;
    std::uint32_t port = 0;
    bool plugged = false;
    // The service it is published as while plugged.
    std::optional<driver::ServiceId> service;
    std::uint16_t productId = 0;
    std::string className;
    std::uint32_t driverVersion = 0;
    // What it reports now, decided when it last started.
    FirmwareVersion running;
    // It started without a valid firmware record and runs its boot loader.
    bool bootLoader = false;
    // What the firmware installed now will report when the device next starts; nothing when
    // that firmware has no valid record.
    std::optional<FirmwareVersion> installed;
    // Command 33 was accepted since the device started.
    bool prepared = false;
    std::vector<Fault> faults;
};

} // namespace emulator
