#include "emulator/inproc/InProcessDriver.h"

#include "driver/DriverBackend.h"

namespace emulator {

EmulatedDriver& inProcessDriver() {
    static EmulatedDriver driver;
    return driver;
}

} // namespace emulator

driver::DriverBackend& driver::driverBackend() {
    return emulator::inProcessDriver();
}
