#include "platform/iokit/IOKitLib.h"
#include "tests/platform/iokit/FakeDriverBackend.h"

#include <gtest/gtest.h>
#include <vector>

using driver::ServiceId;
using platform::iokit::testing::FakeDriverBackend;

namespace {

// Alone in its executable: it must be the first IOKit call of the process, when the stand-in
// subscribes to the backend and asks for the services present.
TEST(IOKitStartupTest, ChangesWhileTheFirstListIsFetchedAreNeitherLostNorDoubled) {
    FakeDriverBackend& fake = FakeDriverBackend::instance();
    fake.plug("QvTestDriver");
    const ServiceId leaves = fake.plug("QvTestDriver");
    fake.setServicesHook([&] {
        fake.plug("QvTestDriver");
        fake.unplug(leaves);
    });

    mach_port_t master = 0;
    ASSERT_EQ(IOMasterPort(MACH_PORT_NULL, &master), KERN_SUCCESS);
    io_iterator_t iterator = 0;
    ASSERT_EQ(IOServiceGetMatchingServices(master, IOServiceMatching("QvTestDriver"), &iterator),
              kIOReturnSuccess);
    std::vector<io_service_t> services;
    while (io_service_t service = IOIteratorNext(iterator))
        services.push_back(service);
    EXPECT_EQ(services.size(), 2u) << "the first one and the one published meanwhile";

    for (io_service_t service : services)
        IOObjectRelease(service);
    IOObjectRelease(iterator);
    mach_port_deallocate(mach_task_self(), master);
}

} // namespace
