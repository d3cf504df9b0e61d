// Discovery over a driver scripted by the test, for what the emulated driver never does: more
// devices at once than the table has slots (the emulated bus has fewer ports), services without
// an identity.
#include "DiscoveryFixture.h"
#include "tests/platform/iokit/FakeDriverBackend.h"
#include "tests/support/MainLoop.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace discovery_test;
using driver::ServiceId;
using platform::iokit::testing::FakeDriverBackend;

namespace {

constexpr const char* kClass = "QvScriptedDriver";

class ScriptedDiscoveryTest : public DiscoveryFixture {
protected:
    void TearDown() override {
        DiscoveryFixture::TearDown();
        fake().reset();
    }

    static FakeDriverBackend& fake() { return FakeDriverBackend::instance(); }
};

TEST_F(ScriptedDiscoveryTest, A129thDeviceIsReportedButNeverHeld) {
    init(kClass);
    const std::vector<ServiceId> ids =
        fake().plug(std::vector<std::string>(kQvapiDeviceSlots + 1, kClass));
    ASSERT_TRUE(runMainUntil([&] { return app_.events.size() == ids.size(); }));
    EXPECT_EQ(occupiedSlots(), kQvapiDeviceSlots);
    USBDevice* extra = app_.events.back().device;
    EXPECT_EQ(std::ranges::find(qvapiDeviceMap, extra), qvapiDeviceMap.end());

    fake().unplug(ids);
    ASSERT_TRUE(runMainUntil([&] { return occupiedSlots() == 0; }));
    ASSERT_TRUE(test_support::runWorkPostedNow()) << "every departure has reached discovery";
    EXPECT_EQ(app_.count(QVAPI_DeviceDetached), kQvapiDeviceSlots) << "only the held ones leave";
}

TEST_F(ScriptedDiscoveryTest, AServiceWithoutAnIdentityGivesAnEmptySerialNumberAndLocation0) {
    fake().plug(kClass);
    fake().plug(kClass, "SN-1", 0x80000003);
    init(kClass);
    ASSERT_EQ(occupiedSlots(), 2u);
    EXPECT_EQ(qvapiDeviceMap[0]->getSerialNumber(), "");
    EXPECT_EQ(qvapiDeviceMap[0]->getLocationID(), 0u);
    EXPECT_EQ(qvapiDeviceMap[1]->getSerialNumber(), "SN-1");
    EXPECT_EQ(qvapiDeviceMap[1]->getLocationID(), 0x80000003u) << "all 32 bits, unsigned";
}

} // namespace
