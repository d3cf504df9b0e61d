#include "DriverFixture.h"

#include <atomic>
#include <map>
#include <thread>

using namespace emulator_test;
using emulator::DeviceConfig;
using emulator::DeviceId;

namespace {

class ConcurrencyTest : public DriverFixture {};

} // namespace

TEST_F(ConcurrencyTest, HandlersMayChangeTheDriverAndSeeEventsInOrder) {
    std::vector<std::size_t> servicesSeen;
    events.onEvent = [&](const RecordingEvents::Event& event) {
        if (event.kind != RecordingEvents::Event::Kind::published)
            return;
        // A test's handler gives the device up again on arrival.
        servicesSeen.push_back(driver.services().size());
        // These calls re-enter the driver during delivery; a driver that held a plain mutex while
        // calling the handler would deadlock here.
        driver.unplug(driver.devices().back().id);
        driver.notify(driver.devices().back().id); // unplugged by now: no message
    };
    const DeviceId id = driver.plugNew(DeviceConfig{});
    const auto all = events.events();
    // The recorder stores an event before it runs the handler, so the publication comes first,
    // then the termination the handler caused.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].kind, RecordingEvents::Event::Kind::published);
    EXPECT_EQ(all[1].kind, RecordingEvents::Event::Kind::terminated);
    EXPECT_EQ(servicesSeen, std::vector<std::size_t>{1});
    EXPECT_FALSE(driver.status(id)->plugged);
}

TEST_F(ConcurrencyTest, UnsubscribingInsideAHandlerStopsFurtherEvents) {
    events.onEvent = [&](const RecordingEvents::Event&) {
        // A driver numbers its devices from 1, so this is the device being published. Its
        // termination must not be recorded, since the subscription ends before the handler
        // returns.
        driver.unplug(1);
        driver.subscribe(nullptr);
    };
    driver.plugNew(DeviceConfig{});
    EXPECT_EQ(events.events().size(), 1u);
}

TEST_F(ConcurrencyTest, CallsFromManyThreadsWhileDevicesComeAndGo) {
    driver.setReplugDelay(1ms);
    const std::vector<DeviceConfig> configs(3);
    const std::vector<DeviceId> ids = driver.plugNew(configs);
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};

    std::vector<std::thread> clients;
    for (int t = 0; t < 3; ++t)
        clients.emplace_back([&, t] {
            while (!stop) {
                for (const auto& service : driver.services()) {
                    ConnectionId connection = 0;
                    if (driver.openConnection(service.id, 2, connection) != driver::kStatusSuccess)
                        continue;
                    if (call(connection, commandRecord(23)).ok())
                        ++answered;
                    if (t == 0)
                        replug(connection);
                    driver.closeConnection(connection);
                }
            }
        });
    // The devices come and go for 50 rounds at least, and until the clients had an answer: a
    // loaded machine may keep their threads from running for a while.
    int round = 0;
    EXPECT_TRUE(test_support::eventually([&] {
        driver.unplug(ids[1]);
        driver.notify(ids[0]);
        driver.plugIn(ids[1]);
        driver.arm(ids[2], emulator::Fault::failCommand(23));
        driver.clearFaults(ids[2]);
        if (round % 10 == 0)
            driver.subscribe(&events);
        return ++round >= 50 && answered > 0;
    })) << "waiting for a client's call to be answered";
    stop = true;
    for (std::thread& client : clients)
        client.join();

    // Each service appears once published and at most once terminated, in that order (a
    // publication reported before a subscription may be missing: services() lists it).
    std::map<ServiceId, int> seen;
    for (const auto& event : events.events()) {
        for (const auto& service : event.published)
            EXPECT_EQ(seen[service.id]++, 0) << service.id;
        for (const ServiceId service : event.terminated)
            EXPECT_LE(seen[service]++, 1) << service;
    }
}
