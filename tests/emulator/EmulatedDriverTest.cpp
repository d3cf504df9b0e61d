/*
 * Checks the emulated driver from both sides: what a client gets through connections and records,
 * and what the driver's own controls report about devices, logs, events and firmware. Tests on the
 * main fixture start with one device already plugged in and connected, so their counts of devices
 * and events include it. Firmware writes go into an update memory that accepts them only after the
 * prepare command, and the installed body stays as it was until a commit. The parameterised tests
 * plug in their own device, because the driver version they give it decides how request records
 * are laid out.
 */
#include "DriverFixture.h"
#include "driver/QvModel.h"
#include "tests/support/CaseName.h"

#include <algorithm>

using namespace emulator_test;
using driver::kStatusBadArgument;
using driver::kStatusNotAttached;
using driver::kStatusSuccess;
using emulator::DeviceConfig;
using emulator::DeviceId;
using emulator::FirmwareVersion;

namespace {

// The base class subscribes the recorder before these members are initialised, so the publication
// of this device is the first recorded event in every test here.
class EmulatedDriverTest : public DriverFixture {
protected:
    DeviceId device = driver.plugNew(DeviceConfig{});
    ConnectionId connection = connect(device);
};

} // namespace

TEST_F(EmulatedDriverTest, AnswersTheIdentityCommandsWithFullSizeRecords) {
    struct Case {
        std::uint32_t command;
        // Runs after the checks common to all commands; command 33 has nothing further to compare,
        // so its check is empty.
        std::function<void(const Answer&)> check;
    };
    const Case cases[] = {
        {18, [](const Answer& a) { EXPECT_EQ(a.text(), "RK-7700"); }},
        {19, [](const Answer& a) { EXPECT_EQ(a.text(), "RKEMU00001"); }},
        {20, [](const Answer& a) { EXPECT_NE(a.word(0), 0u); }},
        {21, [](const Answer& a) { EXPECT_EQ(get<std::uint16_t>(a.record, 4 + 8), 0x7700); }},
        {22, [](const Answer& a) { EXPECT_EQ(a.word(0), 0x01020400u); }},
        {23, [](const Answer& a) { EXPECT_EQ(a.word(0), 0x01000441u); }},
        {24,
         [](const Answer& a) {
             EXPECT_EQ(a.text(), "1.00");
             // The text field is 16 bytes long and its last byte must be zero, which leaves at
             // most 15 characters.
             EXPECT_EQ(a.record[4 + 15], 0);
         }},
        {33, [](const Answer&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "command " << c.command);
        Raw record = commandRecord(c.command);
        // With this filler, a terminating zero in the answer has to come from the driver and can't
        // be left over from the request.
        std::fill(record.begin() + 4, record.end(), 0xEE); // the answer does not depend on it
        const Answer answer = call(connection, record);
        ASSERT_TRUE(answer.ok());
        EXPECT_EQ(get<std::uint32_t>(answer.record, 0), c.command);
        c.check(answer);
    }
}

TEST_F(EmulatedDriverTest, DescriptorCarriesEachModelsProductIdAtOffsetEight) {
    for (const qvmodel::Model& model : qvmodel::kModels) {
        DeviceConfig config;
        config.productId = model.productId;
        const DeviceId other = driver.plugNew(config);
        const ConnectionId otherConnection = connect(other);
        const Answer descriptor = call(otherConnection, commandRecord(21));
        ASSERT_TRUE(descriptor.ok());
        // Offset 12 is the four bytes of the command number plus offset 8 inside the descriptor.
        EXPECT_EQ(get<std::uint16_t>(descriptor.record, 12), model.productId) << model.name;
        EXPECT_EQ(call(otherConnection, commandRecord(18)).text(), model.name);
    }
}

TEST_F(EmulatedDriverTest, UnknownCommandsFail) {
    // Covers the numbers below the first command, the gap from 29 to 32, the number just after
    // command 42 and the largest 32-bit value.
    for (const std::uint32_t command : {0u, 1u, 29u, 30u, 31u, 32u, 43u, 0xFFFFFFFFu})
        EXPECT_NE(call(connection, commandRecord(command)).status, kStatusSuccess) << command;
}

TEST_F(EmulatedDriverTest, AcceptsOnlyConnectionTypeTwoMethodZeroAndWholeRecords) {
    ConnectionId other = 0;
    for (const std::uint32_t type : {0u, 1u, 3u})
        EXPECT_EQ(driver.openConnection(serviceOf(device), type, other), kStatusBadArgument);
    // An id that was never published is a bad argument; one whose service has gone gives
    // kStatusNotAttached instead, as the next test but one expects.
    EXPECT_EQ(driver.openConnection(0, 2, other), kStatusBadArgument);
    EXPECT_EQ(driver.openConnection(serviceOf(device) + 100, 2, other), kStatusBadArgument);

    Raw record = commandRecord(22);
    std::size_t size = 260;
    EXPECT_EQ(driver.callStructureMethod(connection, 1, record.data(), 260, record.data(), &size),
              kStatusBadArgument);
    EXPECT_EQ(driver.callStructureMethod(connection, 0, record.data(), 259, record.data(), &size),
              kStatusBadArgument);
    // The size is passed both ways: on entry it is the room for the answer, on return the bytes
    // written. One byte short of a record is refused.
    size = 259;
    EXPECT_EQ(driver.callStructureMethod(connection, 0, record.data(), 260, record.data(), &size),
              kStatusBadArgument);
    size = 300;
    EXPECT_EQ(driver.callStructureMethod(connection, 0, record.data(), 260, record.data(), &size),
              kStatusSuccess);
    // More room than needed is accepted, and the size shrinks from 300 to the 260 bytes of a
    // record.
    EXPECT_EQ(size, 260u);
    EXPECT_EQ(driver.callStructureMethod(connection, 0, nullptr, 260, record.data(), &size),
              kStatusBadArgument);

    driver.closeConnection(connection);
    EXPECT_EQ(call(connection, commandRecord(22)).status, kStatusBadArgument);
    // Calls that never reached the device are not in its log.
    EXPECT_EQ(driver.requestLog(device).size(), 1u);
}

TEST_F(EmulatedDriverTest, GoneServiceRefusesConnectionsAndCalls) {
    // Taken before the unplug, since serviceOf looks the id up in the device's current status.
    const ServiceId service = serviceOf(device);
    ASSERT_TRUE(driver.unplug(device));
    // The connection is still known but its service is gone, which is a different status from that
    // of a closed connection.
    EXPECT_EQ(call(connection, commandRecord(22)).status, kStatusNotAttached);
    ConnectionId other = 0;
    EXPECT_EQ(driver.openConnection(service, 2, other), kStatusNotAttached);
    EXPECT_TRUE(driver.services().empty());
}

TEST_F(EmulatedDriverTest, ServicesCarryTheirClassInPublicationOrder) {
    DeviceConfig tiger;
    tiger.className = "KWKernelDeviceHalvenRK7700Tiger";
    const DeviceId second = driver.plugNew(tiger);
    const auto services = driver.services();
    ASSERT_EQ(services.size(), 2u);
    EXPECT_EQ(services[0].id, serviceOf(device));
    EXPECT_EQ(services[0].className, "KWKernelDeviceHalvenRK7700");
    EXPECT_EQ(services[1].id, serviceOf(second));
    EXPECT_EQ(services[1].className, "KWKernelDeviceHalvenRK7700Tiger");
}

TEST_F(EmulatedDriverTest, PlugsOfOneCallArePublishedAsOneBatch) {
    const std::vector<DeviceConfig> configs(2);
    const std::vector<DeviceId> ids = driver.plugNew(configs);
    ASSERT_EQ(ids.size(), 2u);
    const auto all = events.events();
    ASSERT_EQ(all.size(), 2u); // the fixture's device, then the pair
    ASSERT_EQ(all[1].kind, RecordingEvents::Event::Kind::published);
    ASSERT_EQ(all[1].published.size(), 2u);
    EXPECT_EQ(all[1].published[0].id, serviceOf(ids[0]));
    EXPECT_EQ(all[1].published[1].id, serviceOf(ids[1]));

    // Returns how many devices were unplugged; their terminations arrive as one event, just as
    // their publication did.
    EXPECT_EQ(driver.unplug(ids), 2u);
    const auto after = events.events();
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[2].terminated.size(), 2u);
}

TEST_F(EmulatedDriverTest, NotifySendsThePropertyChangeMessageWithWords36And3) {
    ASSERT_TRUE(driver.notify(device));
    // Read without waiting, so the message must have been delivered by the time notify returns.
    const auto last = events.events().back();
    EXPECT_EQ(last.kind, RecordingEvents::Event::Kind::message);
    EXPECT_EQ(last.service, serviceOf(device));
    EXPECT_EQ(last.messageType, 0xE0000130u);
    EXPECT_EQ(last.argument, (std::vector<std::uint32_t>{36, 3}));

    driver.unplug(device);
    EXPECT_FALSE(driver.notify(device));
    EXPECT_FALSE(driver.notify(99));
}

TEST_F(EmulatedDriverTest, CPortBytesAreRecordedInOrderAndAnEmptyChunkFails) {
    Raw chunk = commandRecord(36);
    // Byte 4 is the count and the data starts at byte 5, so 0x99 at byte 8 lies past the three
    // counted bytes and must not be recorded.
    chunk[4] = 3;
    chunk[5] = 0x10;
    chunk[6] = 0x20;
    chunk[7] = 0x30;
    chunk[8] = 0x99; // beyond the count
    ASSERT_TRUE(call(connection, chunk).ok());
    Raw full = commandRecord(36);
    full[4] = 255;
    // A count of 255 fills bytes 5 to 259, exactly up to the end of the record.
    std::fill(full.begin() + 5, full.end(), 0x77);
    ASSERT_TRUE(call(connection, full).ok());
    std::vector<std::uint8_t> expected{0x10, 0x20, 0x30};
    expected.insert(expected.end(), 255, 0x77);
    EXPECT_EQ(driver.cportBytes(device), expected);

    EXPECT_NE(call(connection, commandRecord(36)).status, kStatusSuccess);
    // The refused empty chunk adds nothing: the total stays at 3 + 255 = 258.
    EXPECT_EQ(driver.cportBytes(device).size(), 258u);
}

// However long a device runs, it keeps the most recent part of what reached it, oldest dropped.
TEST_F(EmulatedDriverTest, RequestLogAndCPortBytesKeepTheirMostRecentPart) {
    constexpr std::size_t kLogLimit = emulator::EmulatedDevice::kRequestLogLimit;
    constexpr std::size_t kBytesLimit = emulator::EmulatedDevice::kCPortBytesLimit;
    Raw full = commandRecord(36);
    full[4] = 255;
    // Enough chunks to overrun the limit by more than two whole chunks, so the oldest bytes have
    // to be dropped.
    const std::size_t chunks = kBytesLimit / 255 + 3;
    for (std::size_t i = 0; i < chunks; ++i) {
        // Each chunk is filled with its own number, modulo 256, so a byte read back tells which
        // chunk it came from.
        std::fill(full.begin() + 5, full.end(), static_cast<std::uint8_t>(i));
        ASSERT_TRUE(call(connection, full).ok());
    }
    // These calls alone fill the log and push out every entry of command 36; the call after the
    // loop then pushes out one of them.
    for (std::size_t i = 0; i < kLogLimit; ++i)
        ASSERT_TRUE(call(connection, commandRecord(22)).ok());
    ASSERT_TRUE(call(connection, commandRecord(23)).ok());

    const auto log = driver.requestLog(device);
    ASSERT_EQ(log.size(), kLogLimit);
    EXPECT_EQ(log.front().command, 22u);
    EXPECT_EQ(log.back().command, 23u);
    const auto bytes = driver.cportBytes(device);
    ASSERT_EQ(bytes.size(), kBytesLimit);
    EXPECT_EQ(bytes.back(), static_cast<std::uint8_t>(chunks - 1));
    // The oldest byte kept comes from chunk 2, because chunks 0 and 1 are dropped whole and chunk
    // 2 in part. With a limit of 1000, for example, 6 chunks give 1530 bytes and 530 are dropped,
    // which ends inside chunk 2 (bytes 510 to 764). The formula relies on the limit not being a
    // multiple of 255.
    EXPECT_EQ(bytes.front(), static_cast<std::uint8_t>(chunks - 1 - kBytesLimit / 255));
}

TEST_F(EmulatedDriverTest, RequestLogHoldsEveryCommandAndTheRequestFieldsUntilCleared) {
    call(connection, commandRecord(22));
    ASSERT_TRUE(prepare(connection).ok());
    const auto body = driver.installedFirmware(device).value();
    ASSERT_TRUE(writeBlock(connection, 7, blockOf(body, 7)).ok());
    ASSERT_TRUE(readBlock(connection, 7).has_value());
    // Block 112 is the first one past the end. The request fails but did reach the device, so it
    // is logged with its failing status.
    EXPECT_FALSE(call(connection, request({0x80, 0x40, 0, 0x55, 0, 112, 128, {}})).ok());

    const auto log = driver.requestLog(device);
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[0].command, 22u);
    // Only command 34 carries request fields; other commands leave this empty.
    EXPECT_FALSE(log[0].request.has_value());
    EXPECT_EQ(log[1].command, 33u);
    EXPECT_EQ(log[2].request, (emulator::ControlRequest{0, 0x40, 0, 0x55, 0, 7, 128}));
    EXPECT_TRUE(log[2].isRequest(emulator::RequestKind::writeBlock));
    // Reading and writing a block share the request number 0x55; the direction, 0x80 against 0, is
    // what separates the two kinds.
    EXPECT_EQ(log[3].request, (emulator::ControlRequest{0x80, 0x40, 0, 0x55, 0, 7, 128}));
    EXPECT_TRUE(log[3].isRequest(emulator::RequestKind::readBlock));
    EXPECT_EQ(log[3].status, kStatusSuccess);
    EXPECT_NE(log[4].status, kStatusSuccess);

    EXPECT_TRUE(driver.clearRequestLog(device));
    EXPECT_TRUE(driver.requestLog(device).empty());
}

TEST_F(EmulatedDriverTest, StatusShowsTheDeviceAndItsRunningFirmware) {
    const auto status = driver.status(device).value();
    EXPECT_EQ(status.id, device);
    EXPECT_TRUE(status.plugged);
    EXPECT_EQ(status.productId, qvmodel::kRK7700.productId);
    // The same version that command 23 packs as 0x01000441: bytes 1, 0 and 4, then 0x41 for the
    // letter A.
    EXPECT_EQ(status.running, (FirmwareVersion{1, 0, 4, 'A', "1.00"}));
    EXPECT_FALSE(status.bootLoader);
    EXPECT_EQ(status.installed, status.running);
    EXPECT_FALSE(status.prepared);
    EXPECT_TRUE(status.faults.empty());
    prepare(connection);
    // Asked again because the status above is a snapshot from before the preparation.
    EXPECT_TRUE(driver.status(device)->prepared);
    EXPECT_FALSE(driver.status(42).has_value());
    EXPECT_EQ(driver.devices().size(), 1u);
}

TEST_F(EmulatedDriverTest, ResetUnplugsAndForgetsEveryDevice) {
    // Moves the delay off its default, so that the check below shows that reset restores it.
    driver.setReplugDelay(10ms);
    driver.reset();
    EXPECT_TRUE(driver.services().empty());
    EXPECT_TRUE(driver.devices().empty());
    EXPECT_EQ(driver.replugDelay(), emulator::EmulatedDriver::kDefaultReplugDelay);
    EXPECT_EQ(events.events().back().kind, RecordingEvents::Event::Kind::terminated);
    // Reset drops the connection itself, so this is a bad argument and not kStatusNotAttached as
    // after an unplug.
    EXPECT_EQ(call(connection, commandRecord(22)).status, kStatusBadArgument);
    // Ids start from 1 again, so an id kept from before a reset can come to mean another device.
    EXPECT_EQ(driver.plugNew(DeviceConfig{}), 1u);
}

// --- Command 34's layouts and the block memory ---

namespace {

// A driver version the device reports, packed: major, minor, release stage and build bytes.
struct DriverVersion {
    const char* name;
    std::uint32_t packed;

    // GoogleTest finds this by its name and argument types and prints the case's name in failure
    // messages instead of its raw bytes.
    friend void PrintTo(const DriverVersion& c, std::ostream* out) { *out << c.name; }
};

class LayoutTest : public DriverFixture, public ::testing::WithParamInterface<DriverVersion> {};

} // namespace

TEST_P(LayoutTest, DriverReadsTheLayoutOfItsMajorVersion) {
    DeviceConfig config;
    config.driverVersion = GetParam().packed;
    // Only major version 1 uses layout A: 0x01020400 >> 24 is 1, while 0x02000400 gives 2 and
    // 0x00010400 gives 0. The flag has to be set before the fixture builds any request record.
    layoutA_ = GetParam().packed >> 24 == 1;
    const DeviceId id = driver.plugNew(config);
    const ConnectionId connection = connect(id);
    EXPECT_EQ(call(connection, commandRecord(22)).word(0), GetParam().packed);

    ASSERT_TRUE(prepare(connection).ok());
    emulator::FirmwareBlock data;
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 7 + 1);
    ASSERT_TRUE(writeBlock(connection, 3, data).ok());
    EXPECT_EQ(readBlock(connection, 3), data);
    // Looks at the memory directly, so a write and a read that were wrong in the same way would
    // still be caught.
    EXPECT_EQ(blockOf(driver.updateMemory(id).value(), 3), data);

    // The other layout's record is not understood as the same request.
    layoutA_ = !layoutA_;
    // Flipping the flag changes only how the fixture builds records; the device keeps its version
    // and the driver goes on reading the other layout.
    EXPECT_FALSE(writeBlock(connection, 4, data).ok());
    EXPECT_NE(blockOf(driver.updateMemory(id).value(), 4), data);
}

// Takes major versions on both sides of 1, and two release stages of major version 1, to show that
// the stage doesn't affect the layout.
INSTANTIATE_TEST_SUITE_P(DriverVersions, LayoutTest,
                         ::testing::Values(DriverVersion{"Release1_02LayoutA", 0x01020400u},
                                           DriverVersion{"Development1_00LayoutA", 0x01000000u},
                                           DriverVersion{"Release2_00LayoutB", 0x02000400u},
                                           DriverVersion{"Release0_01LayoutB", 0x00010400u}),
                         test_support::CaseName());

TEST_F(EmulatedDriverTest, UpdateMemoryHoldsTheInstalledBodyAndTakesWritesOnlyAfterPreparation) {
    const auto installed = driver.installedFirmware(device).value();
    EXPECT_EQ(readBlock(connection, 0), blockOf(installed, 0));
    // Blocks 0 and 111 are the first and last of the body, and both can be read before any
    // preparation.
    EXPECT_EQ(readBlock(connection, 111), blockOf(installed, 111));

    const emulator::FirmwareBlock ones = [] {
        emulator::FirmwareBlock b;
        b.fill(0x11);
        return b;
    }();
    EXPECT_FALSE(writeBlock(connection, 5, ones).ok());
    // The refused write must leave the whole memory unchanged, not just block 5.
    EXPECT_EQ(driver.updateMemory(device), installed);

    ASSERT_TRUE(prepare(connection).ok());
    EXPECT_TRUE(writeBlock(connection, 5, ones).ok());
    EXPECT_EQ(readBlock(connection, 5), ones);
    EXPECT_EQ(driver.installedFirmware(device), installed); // not before the commit

    // Only whole blocks inside the body; at most 128 bytes per request.
    EXPECT_FALSE(writeBlock(connection, 112, ones).ok());
    EXPECT_FALSE(
        call(connection, request({0, 0x40, 0, 0x55, 0, 6, 64, {ones.begin(), ones.end()}})).ok());
    // A record has room for 128 data bytes, so a length of 129 is rejected as a bad argument. A
    // shorter read, such as the 16 bytes below, is allowed, although a write must cover a whole
    // block.
    EXPECT_EQ(call(connection, request({0x80, 0x40, 0, 0x55, 0, 5, 129, {}})).status,
              kStatusBadArgument);
    const Answer part = call(connection, request({0x80, 0x40, 0, 0x55, 0, 5, 16, {}}));
    ASSERT_TRUE(part.ok());
    // Offset 24 holds the length in layout A, which the fixture uses unless a test changes it.
    EXPECT_EQ(get<std::uint32_t>(part.record, 24), 16u);

    // Requests the device does not know stall.
    EXPECT_FALSE(call(connection, request({0, 0x40, 0, 0x56, 0, 0, 0, {}})).ok());
    // Differs from the fixture's commit request only in its index, 2 instead of 1.
    EXPECT_FALSE(call(connection, request({0, 0, 0, 0x0B, 0, 2, 0, {}})).ok());
    EXPECT_FALSE(
        call(connection, request({0, 0x40, 1, 0x55, 0, 5, 128, {ones.begin(), ones.end()}})).ok());
}

TEST_F(EmulatedDriverTest, ConfigurationWhoseFirmwareTextDoesNotFitPlugsNothing) {
    std::vector<DeviceConfig> configs(2);
    // Sixteen characters leave no room for the terminating zero in the 16-byte text field.
    configs[1].firmware.reportedText = "1234567890123456";
    EXPECT_THROW(driver.plugNew(configs), std::invalid_argument);
    // The first configuration is valid, yet it isn't plugged in either: the call takes all of its
    // devices or none, and only the fixture's device remains.
    EXPECT_EQ(driver.devices().size(), 1u);
}

TEST_F(EmulatedDriverTest, DeviceGivenABodyRunsWhatItsRecordSays) {
    DeviceConfig config;
    // Conflicts with the letter B in the body's record on purpose, to show that the record wins
    // over the configuration.
    config.firmware.letter = 'C';
    config.body = emulator::synthesizeBody({2, 3, 4, 'B', "2.03"});
    EXPECT_EQ(driver.status(driver.plugNew(config))->running,
              (FirmwareVersion{2, 3, 4, 'B', "2.03"}));
    // A body of zeros holds no version record, so the device stays in its boot loader, and the
    // letter C from the configuration now decides which version it reports.
    config.body->fill(0);
    const auto blank = driver.status(driver.plugNew(config)).value();
    EXPECT_TRUE(blank.bootLoader);
    EXPECT_EQ(blank.running, emulator::bootLoaderVersion('C'));
}
