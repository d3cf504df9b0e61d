#pragma once

#include "driver/QvModel.h"
#include "emulator/FirmwareBody.h"
#include "emulator/FirmwareVersion.h"

#include <cstdint>
#include <optional>
#include <string>

namespace emulator {

// A device's name in the emulator: small, given out from 1 upward, kept while it is unplugged.
using DeviceId = std::uint32_t;

// The emulated bus: every device the driver knows, plugged in or not, keeps a port of its own.
constexpr std::uint32_t kFirstPort = 1;
constexpr std::uint32_t kLastPort = 127;
[[nodiscard]] constexpr bool isPort(std::uint32_t port) {
    return port >= kFirstPort && port <= kLastPort;
}

constexpr std::string_view kDefaultClassName = "KWKernelDeviceHalvenRK7700";
// 1.02 as a release: a driver of major version 1 reads command 34 in layout A.
constexpr std::uint32_t kDefaultDriverVersion = 0x01020400;

// What a new device is made of.
struct DeviceConfig {
    std::uint16_t productId = qvmodel::kRK7700.productId;
    // The firmware the device runs, in a body synthesized for it...
    FirmwareVersion firmware{1, 0, 4, 'A', "1.00"};
    // ...unless a body is given; one without a valid record starts the boot loader with
    // `firmware`'s letter.
    std::optional<FirmwareBody> body;
    // Packed as command 22 answers it.
    std::uint32_t driverVersion = kDefaultDriverVersion;
    std::string className{kDefaultClassName};
    // Its identity, which it keeps for as long as the driver knows it; the emulator's next serial
    // number ("RKEMU00001" onward) and the lowest free port unless given. A given one must be
    // valid (driver::isSerialNumber, isPort) and not another known device's.
    std::optional<std::string> serialNumber;
    std::optional<std::uint32_t> port;
};

} // namespace emulator
