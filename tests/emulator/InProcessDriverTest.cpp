/*
 * Checks that the backend the process uses is the in-process emulated driver itself, so that a
 * device plugged into it appears among the backend's services until a reset empties the list.
 */
#include "emulator/inproc/InProcessDriver.h"

#include "driver/DriverBackend.h"

#include <gtest/gtest.h>

TEST(InProcessDriver, IsTheBackendOfTheProcess) {
    emulator::EmulatedDriver& driver = emulator::inProcessDriver();
    EXPECT_EQ(&driver::driverBackend(), &driver);

    const emulator::DeviceId id = driver.plugNew(emulator::DeviceConfig{});
    const auto services = driver::driverBackend().services();
    ASSERT_EQ(services.size(), 1u);
    EXPECT_EQ(services[0].id, driver.status(id)->service);
    EXPECT_EQ(services[0].className, "KWKernelDeviceHalvenRK7700");

    driver.reset();
    EXPECT_TRUE(driver::driverBackend().services().empty());
}
