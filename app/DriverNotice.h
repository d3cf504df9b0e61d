#pragma once

#include "driver/DriverReach.h"

#include <string>

// What every updater says of a driver that does not answer, so that the window, the terminal and
// the command line tell a person the same.
struct DriverNotice {
    // The status line's text while no device is held: the driver's refusal, or "Device not
    // detected.".
    std::string noDevice;
    // A line beside it that says what is missing and how to mend it; empty while the driver
    // answers or says why it refuses.
    std::string hint;

    static DriverNotice of(const driver::DriverReach& reach);
};
