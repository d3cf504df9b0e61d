#include "DaemonFixture.h"
#include "driver/wire/WireLimits.h"
#include "platform/iokit/IOKitLib.h"

#include <cstdlib>

namespace daemon_test {
namespace {

// Alone in its executable: the backend linked in is the socket client, made on the first IOKit
// call, which finds the daemon at the standard place (here under a scratch XDG_RUNTIME_DIR).
TEST(IOKitOverSocket, TheUpdatersCallsReachTheDaemonAndItsDevicesIdentityTheRegistry) {
    const ScratchDirectory scratch;
    ASSERT_EQ(::setenv("XDG_RUNTIME_DIR", scratch.path().c_str(), 1), 0);
    const SocketDirectory directory = SocketDirectory::standard(driver::wire::kDaemonFolderName);
    ASSERT_EQ(directory.path(), scratch.path() / "rk7700-emu");

    emulator::daemon::EmulatorDaemon daemon(directory, {});
    ASSERT_FALSE(daemon.open());
    emulator::DeviceConfig config;
    config.driverVersion = 0x02000400;
    config.serialNumber = "SN 0042-b";
    config.port = 9;
    daemon.driver().plugNew(config);
    std::thread serving([&] { daemon.run(); });

    mach_port_t master = 0;
    ASSERT_EQ(IOMasterPort(MACH_PORT_NULL, &master), KERN_SUCCESS);
    io_iterator_t iterator = 0;
    ASSERT_EQ(IOServiceGetMatchingServices(master, IOServiceMatching("KWKernelDeviceHalvenRK7700"),
                                           &iterator),
              kIOReturnSuccess);
    const io_service_t service = IOIteratorNext(iterator);
    ASSERT_NE(service, 0u) << "the daemon's device is present from the start";
    EXPECT_EQ(IOIteratorNext(iterator), 0u);

    // The device's identity, as the registry carries it.
    const CFTypeRef serial = IORegistryEntryCreateCFProperty(
        service, CFStringMakeConstant(kUSBSerialNumberString), kCFAllocatorDefault, 0);
    ASSERT_NE(serial, nullptr);
    EXPECT_EQ(static_cast<CFStringRef>(serial)->text(), "SN 0042-b");
    CFRelease(serial);
    const CFTypeRef location = IORegistryEntryCreateCFProperty(
        service, CFStringMakeConstant(kUSBDevicePropertyLocationID), kCFAllocatorDefault, 0);
    std::uint32_t port = 0;
    EXPECT_TRUE(CFNumberGetValue(static_cast<CFNumberRef>(location), kCFNumberSInt32Type, &port));
    EXPECT_EQ(port, 9u);
    CFRelease(location);

    io_connect_t connection = 0;
    ASSERT_EQ(IOServiceOpen(service, mach_task_self(), 2, &connection), kIOReturnSuccess);
    emulator_test::Raw record = emulator_test::commandRecord(22);
    IOByteCount size = record.size();
    ASSERT_EQ(IOConnectMethodStructureIStructureO(connection, 0, 260, &size, record.data(),
                                                  record.data()),
              kIOReturnSuccess);
    EXPECT_EQ(size, 260u);
    EXPECT_EQ(emulator_test::get<std::uint32_t>(record, 4), 0x02000400u);

    IOServiceClose(connection);
    IOObjectRelease(service);
    IOObjectRelease(iterator);
    mach_port_deallocate(mach_task_self(), master);
    daemon.stop();
    serving.join();
}

} // namespace
} // namespace daemon_test
