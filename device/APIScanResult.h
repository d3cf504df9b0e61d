#pragma once

#include <cstdint>

// Outcome of `scanAPIDeviceInfo`. The three indices mean something only when `found` is set;
// `rate`, `format0` and `format1` echo the request.
struct APIScanResult {
    bool found = false;
    std::uint16_t configurationIndex = 0;
    std::uint16_t interfaceIndex = 0;
    std::uint16_t altSettingIndex = 0;
    std::uint32_t rate = 0;
    std::uint8_t format0 = 0;
    std::uint8_t format1 = 0;
};
