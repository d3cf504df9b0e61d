#pragma once

#include <cstddef>
#include <cstdint>

// One operating configuration of the interface, five 32-bit words exchanged whole with the
// driver in payload words 0 to 4. The meanings are those of the driver.
struct QV_DeviceConfiguration {
    std::uint32_t sampleRate = 0; // Hz
    std::uint32_t bitsPerSample = 0;
    std::uint32_t inputChannels = 0;
    std::uint32_t outputChannels = 0;
    std::uint32_t digitalChannels = 0; // of those, carried on the optical (ADAT) port

    bool operator==(const QV_DeviceConfiguration&) const = default;
};

static_assert(sizeof(QV_DeviceConfiguration) == 20);
static_assert(offsetof(QV_DeviceConfiguration, digitalChannels) == 16);
