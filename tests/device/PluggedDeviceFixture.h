#pragma once

#include "device/USBDevice.h"
#include "emulator/EmulatedDriver.h"
#include "emulator/inproc/InProcessDriver.h"
#include "platform/iokit/IOKitLib.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>

// A device on the in-process emulated driver and its object; the driver is emptied after each
// test.
class PluggedDeviceFixture : public ::testing::Test {
protected:
    void TearDown() override { unplug(); }

    static emulator::EmulatedDriver& driver() { return emulator::inProcessDriver(); }

    // The service handle of the one device plugged in, as discovery would get it.
    static io_service_t presentService() {
        mach_port_t master = 0;
        EXPECT_EQ(IOMasterPort(MACH_PORT_NULL, &master), KERN_SUCCESS);
        io_iterator_t iterator = 0;
        const std::string className{emulator::kDefaultClassName};
        EXPECT_EQ(
            IOServiceGetMatchingServices(master, IOServiceMatching(className.c_str()), &iterator),
            kIOReturnSuccess);
        const io_service_t service = IOIteratorNext(iterator);
        IOObjectRelease(iterator);
        mach_port_deallocate(mach_task_self(), master);
        return service;
    }

    // Plugs one device and makes its object, closed.
    USBDevice& plug(const emulator::DeviceConfig& config = {}) {
        id_ = driver().plugNew(config);
        const io_service_t service = presentService();
        device_ = std::make_unique<USBDevice>(service);
        IOObjectRelease(service); // the object holds its own reference
        return *device_;
    }

    USBDevice& plugOpen(const emulator::DeviceConfig& config = {}) {
        USBDevice& device = plug(config);
        EXPECT_TRUE(device.open(true));
        return device;
    }

    // Drops the object and every device.
    void unplug() {
        device_.reset();
        driver().reset();
    }

    emulator::DeviceId id_ = 0;
    std::unique_ptr<USBDevice> device_;
};
