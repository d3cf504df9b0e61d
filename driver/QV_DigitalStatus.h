#pragma once

#include <cstddef>
#include <cstdint>

// The state of the digital inputs, two 32-bit words exchanged whole with the driver in payload
// words 0 and 1. The meanings are those of the driver.
struct QV_DigitalStatus {
    // Bit n is set while the input of clock source n (QVE_ClockSource) is locked.
    std::uint32_t lockedInputs = 0;
    // The rate, in Hz, measured at the S/PDIF input; 0 while it is not locked.
    std::uint32_t inputSampleRate = 0;

    bool operator==(const QV_DigitalStatus&) const = default;
};

static_assert(sizeof(QV_DigitalStatus) == 8);
static_assert(offsetof(QV_DigitalStatus, inputSampleRate) == 4);
