#pragma once

#include "emulator/EmulatedDriver.h"

namespace emulator {

// The driver backend of executables that link emulator_inproc: one emulated driver for the
// whole process, made on first use, which `driverBackend()` returns. Tests plug devices into it,
// arm faults and read what reached the devices.
//
// It lives until static destruction; a static object that uses the backend in its own
// destructor must have reached it first in its constructor, so that it is destroyed before.
EmulatedDriver& inProcessDriver();

} // namespace emulator
