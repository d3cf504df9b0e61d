/*
 * Follows a device through commit, departure and return, and checks which firmware it runs, which
 * service it has and which connections still work. A commit changes only the installed image; the
 * device runs it after it has left and come back, by request, by hand or through a driver restart.
 * A re-plug request adds two events, a termination and, after the delay, a publication from the
 * timer thread, so tests find the return by its place in the event list. The later tests cover who
 * may change the firmware while several clients are connected.
 */
#include "DriverFixture.h"

#include <algorithm>
#include <functional>

using namespace emulator_test;
using driver::kStatusExclusiveAccess;
using driver::kStatusNotAttached;
using emulator::DeviceConfig;
using emulator::DeviceId;
using emulator::FirmwareVersion;

namespace {

class ReplugTest : public DriverFixture {
protected:
    ReplugTest() { driver.setReplugDelay(50ms); }

    // Waits for the device's next publication after `after` events; its new service.
    std::optional<ServiceId> waitForReturn(std::size_t after) {
        // `after` is also the index of the awaited event: with 2, it waits until there are three
        // events and reads the third. A termination at that place, or a publication of several
        // services, gives no result.
        if (!events.waitForCount(after + 1))
            return std::nullopt;
        const auto event = events.events()[after];
        if (event.kind != RecordingEvents::Event::Kind::published || event.published.size() != 1)
            return std::nullopt;
        return event.published[0].id;
    }

    std::string reportedText(ConnectionId c) { return call(c, commandRecord(24)).text(); }
    // Runs `act` as a departure is told: on the timer thread, which brings the device back only
    // after that, so that the device is on its way back however slow the test's own thread.
    void onDeparture(std::function<void()> act) {
        // Reacting to terminations only also keeps `act` from running again when its own plugIn
        // causes a publication.
        events.onEvent = [act = std::move(act)](const RecordingEvents::Event& event) {
            if (event.kind == RecordingEvents::Event::Kind::terminated)
                act();
        };
    }

    const FirmwareVersion v101{1, 1, 4, 'A', "1.01"};
    DeviceId device = driver.plugNew(DeviceConfig{});
    ConnectionId connection = connect(device);
};

} // namespace

TEST_F(ReplugTest, CommittedBodyRunsAfterTheDeviceReturnsAsANewService) {
    const ServiceId before = serviceOf(device);
    // writeBody also leaves the update prepared: the commit below would be refused otherwise.
    writeBody(connection, emulator::synthesizeBody(v101));
    ASSERT_TRUE(commit(connection).ok());
    // Committing installs the image; the device runs the old one until it restarts.
    EXPECT_EQ(driver.status(device)->installed, v101);
    EXPECT_EQ(reportedText(connection), "1.00");

    ASSERT_TRUE(replug(connection).ok());
    // The old connection is still known to the driver but its service is gone, hence "not
    // attached" rather than a bad argument.
    EXPECT_EQ(call(connection, commandRecord(23)).status, kStatusNotAttached);
    // Three events: the fixture's publication, the departure and the return.
    ASSERT_TRUE(events.waitForCount(3));
    const auto terminated = events.events()[1];
    EXPECT_EQ(terminated.kind, RecordingEvents::Event::Kind::terminated);
    EXPECT_EQ(terminated.terminated, std::vector<ServiceId>{before});

    const auto after = waitForReturn(2);
    ASSERT_TRUE(after.has_value());
    EXPECT_NE(*after, before);
    EXPECT_EQ(driver.status(device)->service, after);
    const ConnectionId returned = connect(device);
    // Byte by byte this is 1, 1, 4 and 0x41, the letter 'A': the fields of v101.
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
    // Half of 1250ms is 625ms, so the default delay must leave at least as much time again before
    // that wait is over.
    EXPECT_LT(emulator::EmulatedDriver::kDefaultReplugDelay, 1250ms / 2);
}

TEST_F(ReplugTest, CommitNeedsPreparationAndABadBodyStartsTheBootLoaderWithTheSameLetter) {
    EXPECT_FALSE(commit(connection).ok());
    // The refused commit left the installed version as it was.
    EXPECT_EQ(driver.status(device)->installed, (FirmwareVersion{1, 0, 4, 'A', "1.00"}));

    ASSERT_TRUE(prepare(connection).ok());
    emulator::FirmwareBlock zeros{};
    // One block of zeros spoils the image. The commit still answers success, and only the empty
    // `installed` shows that no valid firmware is there.
    ASSERT_TRUE(writeBlock(connection, 60, zeros).ok());
    ASSERT_TRUE(commit(connection).ok());
    EXPECT_FALSE(driver.status(device)->installed.has_value());
    ASSERT_TRUE(replug(connection).ok());
    ASSERT_TRUE(waitForReturn(2).has_value());

    const auto status = driver.status(device).value();
    EXPECT_TRUE(status.bootLoader);
    EXPECT_EQ(status.running, emulator::bootLoaderVersion('A'));
    const ConnectionId returned = connect(device);
    // The boot loader reports zeros for the version numbers but keeps the letter, 0x41 for 'A', so
    // a client can still tell which image the device needs.
    EXPECT_EQ(call(returned, commandRecord(23)).word(0), 0x00000041u);

    // A good image brings it back.
    writeBody(returned, emulator::synthesizeBody(v101));
    ASSERT_TRUE(commit(returned).ok());
    ASSERT_TRUE(replug(returned).ok());
    // The second re-plug adds events 3, the departure, and 4, the return.
    ASSERT_TRUE(waitForReturn(4).has_value());
    EXPECT_EQ(driver.status(device)->running, v101);
}

TEST_F(ReplugTest, DeviceKeepsItsFirmwareWhileUnplugged) {
    writeBody(connection, emulator::synthesizeBody(v101));
    ASSERT_TRUE(commit(connection).ok());
    // No re-plug request is made here: unplugging and plugging by hand is enough to start the
    // committed image.
    ASSERT_TRUE(driver.unplug(device));
    EXPECT_FALSE(driver.status(device)->plugged);
    EXPECT_FALSE(driver.plugIn(42));
    ASSERT_TRUE(driver.plugIn(device));
    // Plugging in a device that is already plugged is refused, like the unknown device 42 above.
    EXPECT_FALSE(driver.plugIn(device));
    EXPECT_EQ(driver.status(device)->running, v101);
    EXPECT_EQ(reportedText(connect(device)), "1.01");
}

TEST_F(ReplugTest, UnplugOnTheWayBackKeepsTheDeviceAway) {
    // Unplugging succeeds although the service is already gone. It tells no second departure, so
    // the count below stays at two.
    onDeparture([this] { EXPECT_TRUE(driver.unplug(device)); });
    ASSERT_TRUE(replug(connection).ok());
    ASSERT_TRUE(events.waitForCount(2));
    // The return it would have made is due and done.
    ASSERT_TRUE(timerDone());
    EXPECT_EQ(events.events().size(), 2u);
    EXPECT_FALSE(driver.status(device)->plugged);
}

TEST_F(ReplugTest, PluggedInByHandOnTheWayBackItIsPublishedOnce) {
    onDeparture([this] { EXPECT_TRUE(driver.plugIn(device)); });
    ASSERT_TRUE(replug(connection).ok());
    ASSERT_TRUE(events.waitForCount(3));
    // Lets the timer's own return come due first; a second publication would show up as a fourth
    // event.
    ASSERT_TRUE(timerDone());
    EXPECT_EQ(events.events().size(), 3u);
    EXPECT_TRUE(driver.status(device)->plugged);
}

// Two clients must never write one device at once: from its preparation on, the update is the
// preparing connection's, and the others' writes, commit and re-plug are refused, without
// reaching the device, until the holder's update ends, however it ends. Then the next client
// prepares and writes as usual.
TEST_F(ReplugTest, OnlyTheConnectionThatPreparedTheUpdateChangesTheFirmwareUntilItsUpdateEnds) {
    // Filled in a lambda that is called at once, so that the block itself can be const.
    const emulator::FirmwareBlock ones = [] {
        emulator::FirmwareBlock block;
        block.fill(0x11);
        return block;
    }();
    const struct {
        const char* name;
        // Ends the holder's update; the connection that comes to work next.
        std::function<ConnectionId(DeviceId, ConnectionId holder, ConnectionId other)> end;
    } ends[] = {
        {"the holder's connection closes",
         [&](DeviceId, ConnectionId holder, ConnectionId other) {
             driver.closeConnection(holder);
             return other;
         }},
        {"the holder re-plugs the device",
         [&](DeviceId id, ConnectionId holder, ConnectionId other) {
             // The departure will be event `before` and the return `before + 1`, however many
             // events the earlier cases left.
             const std::size_t before = events.events().size();
             EXPECT_TRUE(replug(holder).ok());
             EXPECT_TRUE(waitForReturn(before + 1).has_value());
             // The other client's connection died with the old service, so it is told that the
             // device is gone, not that someone else holds it.
             EXPECT_EQ(writeBlock(other, 0, ones).status, kStatusNotAttached);
             return connect(id);
         }},
        {"the device is unplugged and plugged back",
         [&](DeviceId id, ConnectionId, ConnectionId) {
             // Unplugging ends both connections, so neither is of use afterwards and a new one
             // takes over.
             driver.unplug(id);
             driver.plugIn(id);
             return connect(id);
         }},
    };
    // Each case gets a device of its own, so no holder or half-written image carries over from the
    // case before.
    for (const auto& each : ends) {
        SCOPED_TRACE(each.name);
        const DeviceId id = driver.plugNew(DeviceConfig{});
        const ConnectionId holder = connect(id);
        const ConnectionId other = connect(id);
        const auto installed = driver.installedFirmware(id).value();
        ASSERT_TRUE(prepare(holder).ok());
        EXPECT_TRUE(prepare(other).ok()) << "preparing again changes nothing, and grants nothing";
        EXPECT_EQ(writeBlock(other, 5, ones).status, kStatusExclusiveAccess);
        EXPECT_EQ(commit(other).status, kStatusExclusiveAccess);
        EXPECT_EQ(replug(other).status, kStatusExclusiveAccess);
        EXPECT_EQ(readBlock(other, 5), blockOf(installed, 5)) << "reading stays open to all";
        EXPECT_EQ(driver.updateMemory(id), installed) << "a refused write reaches nothing";
        EXPECT_TRUE(driver.status(id)->plugged);
        // The three refusals are the other client's write, commit and re-plug; its prepare
        // succeeded and its read was allowed.
        const auto log = driver.requestLog(id);
        EXPECT_EQ(std::count_if(log.begin(), log.end(),
                                [](const emulator::RequestLogEntry& entry) {
                                    return entry.status == kStatusExclusiveAccess;
                                }),
                  3)
            << "each refusal is logged";
        EXPECT_TRUE(writeBlock(holder, 5, ones).ok()) << "the holder goes on";

        const ConnectionId next = each.end(id, holder, other);
        ASSERT_TRUE(prepare(next).ok());
        EXPECT_TRUE(writeBlock(next, 6, ones).ok()) << "once the update ended, another may write";
        // Success here says only that the commit was allowed, not that the image is valid: two of
        // its blocks may have been overwritten.
        EXPECT_TRUE(commit(next).ok());
    }
}

// A driver that restarts takes every service away and brings back, each as a new service, what
// was plugged in or on its way back; no connection survives it.
TEST_F(ReplugTest, RestartPublishesAgainWhatWasPluggedInOrOnItsWayBack) {
    // Keeps `returning` on its way back until the restart; with a short delay the timer could
    // bring it back first.
    driver.setReplugDelay(10s);
    const DeviceId away = driver.plugNew(DeviceConfig{});
    const DeviceId returning = driver.plugNew(DeviceConfig{});
    const FirmwareVersion v099{0, 99, 4, 'A', "0.99"};
    ASSERT_TRUE(driver.arm(returning, emulator::Fault::returnVersion(v099)));
    ASSERT_TRUE(driver.unplug(away));
    ASSERT_TRUE(replug(connect(returning)).ok());
    // Three publications, for the fixture's device and the two new ones, then the departures of
    // `away` and `returning`.
    ASSERT_TRUE(events.waitForCount(5));
    const ServiceId before = serviceOf(device);

    driver.restart();
    ASSERT_TRUE(events.waitForCount(7));
    const auto all = events.events();
    // Only the fixture's device still had a service to take away; the other two had left already.
    EXPECT_EQ(all[5].terminated, std::vector<ServiceId>{before});
    // Both devices come back in one event, in the order they were first plugged in.
    ASSERT_EQ(all[6].published.size(), 2U);
    EXPECT_EQ(driver.status(device)->service, all[6].published[0].id);
    EXPECT_EQ(driver.status(returning)->service, all[6].published[1].id);
    EXPECT_GT(all[6].published[0].id, before);
    EXPECT_FALSE(driver.status(away)->plugged);
    // The restart completes the pending re-plug, so the armed version applies just as it would on
    // the timer's return.
    EXPECT_EQ(driver.status(returning)->running, v099) << "it came back from its re-plug";
    // A restart forgets the connection itself, so the answer is a bad argument and not "not
    // attached" as after a re-plug.
    EXPECT_EQ(call(connection, commandRecord(23)).status, driver::kStatusBadArgument);
    EXPECT_EQ(reportedText(connect(device)), "1.00");
}
