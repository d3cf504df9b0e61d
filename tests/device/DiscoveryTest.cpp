#include "DiscoveryFixture.h"
#include "emulator/EmulatedDriver.h"
#include "emulator/inproc/InProcessDriver.h"

#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

using namespace discovery_test;
using emulator::DeviceConfig;
using emulator::DeviceId;

namespace {

emulator::EmulatedDriver& driver() {
    return emulator::inProcessDriver();
}

// Discovery over the in-process emulated driver, emptied after each test.
class DiscoveryTest : public DiscoveryFixture {
protected:
    void TearDown() override {
        DiscoveryFixture::TearDown();
        driver().reset();
    }

    void init(QVAPI_Callback callback = Application::callback) {
        DiscoveryFixture::init(emulator::kDefaultClassName, callback);
    }
};

TEST_F(DiscoveryTest, ADevicePresentAtInitIsReportedBeforeInitReturns) {
    // Plugged before init, and the test never runs the loop, so the event has to come from within
    // init itself.
    driver().plugNew(DeviceConfig{});
    init();
    ASSERT_EQ(app_.events.size(), 1u);
    EXPECT_EQ(app_.events[0].event, QVAPI_DeviceAttached);
    EXPECT_EQ(app_.events[0].device, qvapiDeviceMap[0]);
    EXPECT_FALSE(qvapiDeviceMap[0]->isOpen()) << "reported new, not open";
}

TEST_F(DiscoveryTest, DevicesPublishedTogetherArriveInOrderAfterOnePause) {
    init();
    const std::vector<DeviceConfig> configs(2);
    const auto published = std::chrono::steady_clock::now();
    driver().plugNew(configs);
    ASSERT_TRUE(runMainUntil([&] { return !app_.events.empty(); }));
    EXPECT_GE(std::chrono::steady_clock::now() - published, 100ms);
    ASSERT_EQ(app_.events.size(), 2u) << "both from the one delivery";
    EXPECT_EQ(app_.events[0], (Event{qvapiDeviceMap[0], QVAPI_DeviceAttached}));
    EXPECT_EQ(app_.events[1], (Event{qvapiDeviceMap[1], QVAPI_DeviceAttached}));
    EXPECT_LT(qvapiDeviceMap[0]->getDeviceInstance(), qvapiDeviceMap[1]->getDeviceInstance());
}

TEST_F(DiscoveryTest, ASecondInitDoesNothing) {
    init();
    driver().plugNew(DeviceConfig{});
    Application other;
    GUID className{};
    std::memcpy(className, emulator::kDefaultClassName.data(), emulator::kDefaultClassName.size());
    qvapiInit(Application::callback, &other, className);
    EXPECT_TRUE(other.events.empty()) << "no second scan";
    ASSERT_TRUE(runMainUntil([&] { return app_.events.size() == 1; }));
    EXPECT_TRUE(other.events.empty()) << "the first callback and context stay";
}

TEST_F(DiscoveryTest, WithoutACallbackDevicesAreStillKeptAndDropped) {
    const DeviceId id = driver().plugNew(DeviceConfig{});
    init(nullptr);
    ASSERT_NE(qvapiDeviceMap[0], nullptr);
    driver().unplug(id);
    ASSERT_TRUE(runMainUntil([] { return qvapiDeviceMap[0] == nullptr; }));
}

TEST_F(DiscoveryTest, TheLowestFreeSlotIsReused) {
    init();
    const DeviceId first = driver().plugNew(DeviceConfig{});
    ASSERT_TRUE(runMainUntil([&] { return qvapiDeviceMap[0] != nullptr; }));
    driver().plugNew(DeviceConfig{});
    ASSERT_TRUE(runMainUntil([&] { return qvapiDeviceMap[1] != nullptr; }));
    USBDevice* second = qvapiDeviceMap[1];

    driver().unplug(first);
    ASSERT_TRUE(runMainUntil([&] { return qvapiDeviceMap[0] == nullptr; }));
    driver().plugNew(DeviceConfig{});
    ASSERT_TRUE(runMainUntil([&] { return qvapiDeviceMap[0] != nullptr; }));
    EXPECT_EQ(qvapiDeviceMap[1], second);
    EXPECT_EQ(app_.events.size(), 4u);
}

TEST_F(DiscoveryTest, OnlyTheDriversNotificationRaisesEvent3) {
    const DeviceId id = driver().plugNew(DeviceConfig{});
    init();
    struct Case {
        const char* name;
        std::uint32_t type;
        std::vector<std::uint32_t> words;
        bool raises;
    };
    const std::vector<Case> cases{
        {"the notification", 0xE0000130, {36, 3}, true},
        {"other second word", 0xE0000130, {36, 11}, false},
        {"other words", 0xE0000130, {1, 2}, false},
        {"one word", 0xE0000130, {36}, false},
        {"other message", 0xE0000010, {36, 3}, false},
        {"null argument", 0xE0000130, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = app_.count(QVAPI_DeviceNotification);
        ASSERT_TRUE(driver().sendMessage(id, c.type, c.words));
        ASSERT_TRUE(driver().notify(id)); // a marker: everything before it has been delivered
        const std::size_t expected = before + (c.raises ? 2 : 1);
        ASSERT_TRUE(runMainUntil([&] { return app_.count(QVAPI_DeviceNotification) >= expected; }));
        EXPECT_EQ(app_.count(QVAPI_DeviceNotification), expected);
    }
    EXPECT_EQ(app_.events.back().device, qvapiDeviceMap[0]);
}

TEST_F(DiscoveryTest, TermClosesAndReleasesWithoutEventsAndHeldDevicesSurvive) {
    driver().plugNew(std::vector<DeviceConfig>(2));
    app_.adopt = true;
    init();
    ASSERT_EQ(app_.events.size(), 2u);
    ASSERT_NE(app_.held, nullptr);
    ASSERT_TRUE(app_.held->isOpen());

    qvapiTerm();
    // Still just the two arrivals. As no detach event came, the application has not given up its
    // reference, and the checks below can use the object.
    EXPECT_EQ(app_.events.size(), 2u);
    EXPECT_EQ(occupiedSlots(), 0u);
    EXPECT_FALSE(app_.held->isOpen());
    EXPECT_NE(app_.held->getDeviceInstance(), 0u) << "still a usable object";
    EXPECT_FALSE(app_.held->prepareFirmwareUpdate());

    app_.events.clear();
    // app_.held is still set from the first round, so this time neither device is adopted; both
    // are only recorded.
    init();
    EXPECT_EQ(app_.events.size(), 2u) << "discovery starts afresh";
}

TEST_F(DiscoveryTest, EveryObjectOfADeviceCarriesItsSerialNumberAndLocation) {
    driver().setReplugDelay(50ms);
    DeviceConfig chosen;
    chosen.serialNumber = "SN 0042-b";
    chosen.port = 9;
    driver().plugNew(std::vector{chosen, DeviceConfig{}});
    app_.adopt = true;
    init();
    ASSERT_EQ(app_.held, qvapiDeviceMap[0]);
    EXPECT_EQ(qvapiDeviceMap[0]->getSerialNumber(), "SN 0042-b");
    EXPECT_EQ(qvapiDeviceMap[0]->getLocationID(), 9u);
    EXPECT_EQ(qvapiDeviceMap[1]->getSerialNumber(), "RKEMU00001");
    EXPECT_EQ(qvapiDeviceMap[1]->getLocationID(), 1u);

    ASSERT_TRUE(app_.held->replugDevice());
    ASSERT_TRUE(runMainUntil([&] { return app_.events.size() == 4; }));
    ASSERT_EQ(app_.events[3].event, QVAPI_DeviceAttached);
    EXPECT_EQ(app_.events[3].device->getSerialNumber(), "SN 0042-b") << "the same device returns";
    EXPECT_EQ(app_.events[3].device->getLocationID(), 9u);
}

TEST_F(DiscoveryTest, AReplugDetachesTheOldObjectBeforeANewOneArrives) {
    driver().setReplugDelay(50ms);
    driver().plugNew(DeviceConfig{});
    app_.adopt = true;
    init();
    USBDevice* old = app_.held;
    ASSERT_NE(old, nullptr);
    ASSERT_TRUE(old->replugDevice());
    ASSERT_TRUE(runMainUntil([&] { return app_.events.size() == 3; }));
    EXPECT_EQ(app_.events[1], (Event{old, QVAPI_DeviceDetached}));
    EXPECT_EQ(app_.events[2].event, QVAPI_DeviceAttached);
    EXPECT_EQ(app_.events[2].device, app_.held);
    EXPECT_TRUE(app_.held->isOpen());
    EXPECT_EQ(qvapiDeviceMap[0], app_.held);
}

} // namespace
