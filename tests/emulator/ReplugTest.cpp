#include "DriverFixture.h"

using namespace emulator_test;
using emulator::DeviceConfig;
using emulator::DeviceId;
using emulator::FirmwareVersion;
using platform::iokit::kStatusNotAttached;

namespace {

class ReplugTest : public DriverFixture {
protected:
    ReplugTest() { driver.setReplugDelay(50ms); }

    // Waits for the device's next publication after `after` events; its new service.
    std::optional<ServiceId> waitForReturn(std::size_t after) {
        if (!events.waitForCount(after + 1))
            return std::nullopt;
        const auto event = events.events()[after];
        if (event.kind != RecordingEvents::Event::Kind::published || event.published.size() != 1)
            return std::nullopt;
        return event.published[0].id;
    }

    std::string reportedText(ConnectionId c) { return call(c, commandRecord(24)).text(); }

    const FirmwareVersion v101{1, 1, 4, 'A', "1.01"};
    DeviceId device = driver.plugNew(DeviceConfig{});
    ConnectionId connection = connect(device);
};

} // namespace

TEST_F(ReplugTest, CommittedBodyRunsAfterTheDeviceReturnsAsANewService) {
    const ServiceId before = serviceOf(device);
    writeBody(connection, emulator::synthesizeBody(v101));
    ASSERT_TRUE(commit(connection).ok());
    // Committing installs the image; the device runs the old one until it restarts.
    EXPECT_EQ(driver.status(device)->installed, v101);
    EXPECT_EQ(reportedText(connection), "1.00");

    ASSERT_TRUE(replug(connection).ok());
    EXPECT_EQ(call(connection, commandRecord(23)).status, kStatusNotAttached);
    ASSERT_TRUE(events.waitForCount(3));
    const auto terminated = events.events()[1];
    EXPECT_EQ(terminated.kind, RecordingEvents::Event::Kind::terminated);
    EXPECT_EQ(terminated.terminated, std::vector<ServiceId>{before});

    const auto after = waitForReturn(2);
    ASSERT_TRUE(after.has_value());
    EXPECT_NE(*after, before);
    EXPECT_EQ(driver.status(device)->service, after);
    const ConnectionId returned = connect(device);
    EXPECT_EQ(call(returned, commandRecord(23)).word(0), 0x01010441u);
    EXPECT_EQ(reportedText(returned), "1.01");
    // It starts afresh: the update must be prepared again.
    EXPECT_FALSE(driver.status(device)->prepared);

    const auto log = driver.requestLog(device);
    EXPECT_EQ(
        std::count_if(log.begin(), log.end(),
                      [](const auto& e) { return e.isRequest(emulator::RequestKind::commit); }),
        1);
}

TEST_F(ReplugTest, DefaultDelayReturnsWellInsideTheUpdatersWait) {
    EXPECT_GT(emulator::EmulatedDriver::kDefaultReplugDelay, 0ms);
    EXPECT_LT(emulator::EmulatedDriver::kDefaultReplugDelay, 1250ms / 2);
}

TEST_F(ReplugTest, CommitNeedsPreparationAndABadBodyStartsTheBootLoaderWithTheSameLetter) {
    EXPECT_FALSE(commit(connection).ok());
    EXPECT_EQ(driver.status(device)->installed, (FirmwareVersion{1, 0, 4, 'A', "1.00"}));

    ASSERT_TRUE(prepare(connection).ok());
    emulator::FirmwareBlock zeros{};
    ASSERT_TRUE(writeBlock(connection, 60, zeros).ok());
    ASSERT_TRUE(commit(connection).ok());
    EXPECT_FALSE(driver.status(device)->installed.has_value());
    ASSERT_TRUE(replug(connection).ok());
    ASSERT_TRUE(waitForReturn(2).has_value());

    const auto status = driver.status(device).value();
    EXPECT_TRUE(status.bootLoader);
    EXPECT_EQ(status.running, emulator::bootLoaderVersion('A'));
    const ConnectionId returned = connect(device);
    EXPECT_EQ(call(returned, commandRecord(23)).word(0), 0x00000041u);

    // A good image brings it back.
    writeBody(returned, emulator::synthesizeBody(v101));
    ASSERT_TRUE(commit(returned).ok());
    ASSERT_TRUE(replug(returned).ok());
    ASSERT_TRUE(waitForReturn(4).has_value());
    EXPECT_EQ(driver.status(device)->running, v101);
}

TEST_F(ReplugTest, DeviceKeepsItsFirmwareWhileUnplugged) {
    writeBody(connection, emulator::synthesizeBody(v101));
    ASSERT_TRUE(commit(connection).ok());
    ASSERT_TRUE(driver.unplug(device));
    EXPECT_FALSE(driver.status(device)->plugged);
    EXPECT_FALSE(driver.plugIn(42));
    ASSERT_TRUE(driver.plugIn(device));
    EXPECT_FALSE(driver.plugIn(device));
    EXPECT_EQ(driver.status(device)->running, v101);
    EXPECT_EQ(reportedText(connect(device)), "1.01");
}

TEST_F(ReplugTest, UnplugOnTheWayBackKeepsTheDeviceAway) {
    ASSERT_TRUE(replug(connection).ok());
    ASSERT_TRUE(driver.unplug(device));
    ASSERT_TRUE(events.waitForCount(2));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(events.events().size(), 2u);
    EXPECT_FALSE(driver.status(device)->plugged);
}

TEST_F(ReplugTest, PluggedInByHandOnTheWayBackItIsPublishedOnce) {
    driver.setReplugDelay(100ms);
    ASSERT_TRUE(replug(connection).ok());
    ASSERT_TRUE(driver.plugIn(device));
    ASSERT_TRUE(events.waitForCount(3));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(events.events().size(), 3u);
    EXPECT_TRUE(driver.status(device)->plugged);
}

// A driver that restarts takes every service away and brings back, each as a new service, what
// was plugged in or on its way back; no connection survives it.
TEST_F(ReplugTest, RestartPublishesAgainWhatWasPluggedInOrOnItsWayBack) {
    driver.setReplugDelay(10s);
    const DeviceId away = driver.plugNew(DeviceConfig{});
    const DeviceId returning = driver.plugNew(DeviceConfig{});
    const FirmwareVersion v099{0, 99, 4, 'A', "0.99"};
    ASSERT_TRUE(driver.arm(returning, emulator::Fault::returnVersion(v099)));
    ASSERT_TRUE(driver.unplug(away));
    ASSERT_TRUE(replug(connect(returning)).ok());
    ASSERT_TRUE(events.waitForCount(5));
    const ServiceId before = serviceOf(device);

    driver.restart();
    ASSERT_TRUE(events.waitForCount(7));
    const auto all = events.events();
    EXPECT_EQ(all[5].terminated, std::vector<ServiceId>{before});
    ASSERT_EQ(all[6].published.size(), 2U);
    EXPECT_EQ(driver.status(device)->service, all[6].published[0].id);
    EXPECT_EQ(driver.status(returning)->service, all[6].published[1].id);
    EXPECT_GT(all[6].published[0].id, before);
    EXPECT_FALSE(driver.status(away)->plugged);
    EXPECT_EQ(driver.status(returning)->running, v099) << "it came back from its re-plug";
    EXPECT_EQ(call(connection, commandRecord(23)).status, platform::iokit::kStatusBadArgument);
    EXPECT_EQ(reportedText(connect(device)), "1.00");
}
