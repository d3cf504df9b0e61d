/*
 * Builds the process's single emulated driver on first use and hands it out as the driver backend.
 */
#include "platform/iokit/inproc/InProcessDriver.h"

#include "driver/DriverBackend.h"

namespace platform::iokit {

emulator::EmulatedDriver& inProcessDriver() {
    static emulator::EmulatedDriver driver;
    return driver;
}

DriverBackend& driverBackend() {
    return inProcessDriver();
}

} // namespace platform::iokit
