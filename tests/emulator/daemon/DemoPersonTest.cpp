#include "emulator/daemon/DemoPerson.h"

#include "DaemonFixture.h"

namespace daemon_test {
namespace {

using Event = RecordingEvents::Event;

class DemoPersonTest : public emulator_test::DriverFixture {
protected:
    // Everything the updater's last steps send, as the daemon hands the records on.
    void observe(emulator::DeviceId device, const emulator_test::Raw& record) {
        person.observe(serviceOf(device), record);
    }
    emulator_test::Raw versionQuery() const { return emulator_test::commandRecord(23); }

    emulator::daemon::DemoPerson person{driver, 20ms, 20ms};
};

TEST_F(DemoPersonTest, UnplugsAConfirmedDeviceAndPlugsItBack) {
    const auto device = driver.plugNew(emulator::DeviceConfig{});
    // Asked for its version before any update: nothing to confirm.
    observe(device, versionQuery());
    observe(device, commit(connect(device)).record);
    // Still on the service it committed on: not yet back from its re-plug.
    observe(device, versionQuery());
    ASSERT_TRUE(driver.unplug(device) && driver.plugIn(device));
    ASSERT_TRUE(events.waitForCount(3));

    observe(device, versionQuery());
    ASSERT_TRUE(events.waitForCount(5));
    const auto all = events.events();
    EXPECT_EQ(all[3].kind, Event::Kind::terminated);
    EXPECT_EQ(all[4].kind, Event::Kind::published);
    EXPECT_TRUE(driver.status(device)->plugged);

    // Identified again after coming back: that is no new confirmation.
    ASSERT_TRUE(eventually([&] { return person.pendingActions() == 0; }))
        << "the person's plug-back ended";
    observe(device, versionQuery());
    EXPECT_EQ(person.pendingActions(), 0u)
        << "an identification after the return is no confirmation";
    ASSERT_TRUE(timerDone());
    EXPECT_EQ(events.events().size(), 5u);
}

TEST_F(DemoPersonTest, IgnoresRecordsOfNoDevice) {
    const auto device = driver.plugNew(emulator::DeviceConfig{});
    const auto query = versionQuery();
    person.observe(serviceOf(device) + 50, query);
    person.observe(serviceOf(device), std::span(query).first(10));
    EXPECT_EQ(person.pendingActions(), 0u) << "nothing to act on";
    EXPECT_EQ(events.events().size(), 1u);
}

} // namespace
} // namespace daemon_test
