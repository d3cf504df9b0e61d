#pragma once

#include <cstdint>

// Values of the audio settings, passed to and from the driver unchanged as one 32-bit word. The
// device operations that return one of them return the Unknown value (-1) when the driver
// cannot be asked.

enum QVE_ClockSource : std::int32_t {
    QVE_ClockSourceUnknown = -1,
    QVE_ClockInternal = 0,
    QVE_ClockSPDIF = 1,
    QVE_ClockADAT = 2,
    QVE_ClockWordClock = 3,
};

// Full-speed (USB 1.1) operation with a reduced channel set.
enum QVE_USB1Mode : std::int32_t {
    QVE_USB1ModeUnknown = -1,
    QVE_USB1ModeOff = 0,
    QVE_USB1ModeOn = 1,
};

// The format of the digital output.
enum QVE_DigitalOutMode : std::int32_t {
    QVE_DigitalOutModeUnknown = -1,
    QVE_DigitalOutCoaxial = 0,
    QVE_DigitalOutOptical = 1,
    QVE_DigitalOutADAT = 2,
};
