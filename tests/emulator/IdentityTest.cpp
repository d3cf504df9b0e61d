// A device's serial number and port: what tells the device that left from any other when a
// device returns.
#include "DriverFixture.h"
#include "tests/support/Eventually.h"

#include <functional>
#include <stdexcept>

using namespace emulator_test;
using emulator::DeviceConfig;
using emulator::DeviceId;

namespace {

// An empty optional leaves that value for the driver to choose; a given one is a demand that the
// driver may refuse.
DeviceConfig identified(std::optional<std::string> serial, std::optional<std::uint32_t> port) {
    DeviceConfig config;
    config.serialNumber = std::move(serial);
    config.port = port;
    return config;
}

class IdentityTest : public DriverFixture {
protected:
    IdentityTest() { driver.setReplugDelay(20ms); }

    // The `nth` (from 1) publication of a service with `serial` among the events from `since`
    // on, once it has arrived: found by what it publishes, not by its place, as a driver's reset
    // may still be told by its timer thread.
    std::optional<PublishedService> publication(const std::string& serial, std::size_t nth,
                                                std::size_t since) {
        std::optional<PublishedService> found;
        const bool arrived = static_cast<bool>(test_support::eventually([&] {
            // Counted anew on each poll, because the whole list from `since` on is walked again; a
            // count kept between polls would count the same publication twice.
            std::size_t seen = 0;
            // A copy, so that events arriving during the walk do not disturb it.
            const auto all = events.events();
            for (std::size_t at = since; at < all.size(); ++at)
                for (const PublishedService& service : all[at].published)
                    if (service.serialNumber == serial && ++seen == nth) {
                        found = service;
                        return true;
                    }
            return false;
        }));
        return arrived ? found : std::nullopt;
    }

    // Opens a new connection for each question, since one made before the device left does not
    // reach the service it returned as. The device must be plugged in.
    std::string serialAnswer(DeviceId id) { return call(connect(id), commandRecord(19)).text(); }
};

} // namespace

TEST_F(IdentityTest, ADeviceReturnsWithItsSerialNumberAndPortWhicheverWayItLeft) {
    // Three ways to leave and return. The first comes back later, on the driver's timer; the other
    // two are plugged in by hand before the function returns.
    const struct {
        const char* name;
        std::function<void(DeviceId)> leaveAndReturn;
    } cases[] = {
        {"re-plug request", [this](DeviceId id) { replug(connect(id)); }},
        {"unplugged and plugged back in",
         [this](DeviceId id) {
             driver.unplug(id);
             driver.plugIn(id);
         }},
        {"unplugged on its way back from a re-plug, then plugged in",
         [this](DeviceId id) {
             // Long enough that the timer cannot bring the device back before the unplug below,
             // which must find it still on its way.
             driver.setReplugDelay(10s);
             replug(connect(id));
             driver.unplug(id);
             driver.plugIn(id);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        driver.reset();
        // Set for each case, because a case may raise the delay to 10s and the re-plug case should
        // return quickly.
        driver.setReplugDelay(20ms);
        // Events of earlier cases carry the same serial number, so the search must start behind
        // them.
        const std::size_t before = events.events().size();
        // Takes the first default serial number and port after the reset, and shows below that one
        // device's return does not touch another's identity.
        const DeviceId other = driver.plugNew(DeviceConfig{});
        const DeviceId device = driver.plugNew(identified("SN 0042-b", 9));
        const auto first = publication("SN 0042-b", 1, before);
        ASSERT_TRUE(first.has_value());
        EXPECT_EQ(first->serialNumber, "SN 0042-b");
        EXPECT_EQ(first->locationID, 9u);

        c.leaveAndReturn(device);
        // The second publication with this serial number is the return; the first was the plugging
        // in above.
        const auto returned = publication("SN 0042-b", 2, before);
        ASSERT_TRUE(returned.has_value()) << "it was published again";
        EXPECT_NE(returned->id, first->id) << "a new service";
        EXPECT_EQ(returned->serialNumber, first->serialNumber);
        EXPECT_EQ(returned->locationID, first->locationID);
        EXPECT_EQ(serialAnswer(device), "SN 0042-b") << "command 19 answers the same serial";
        const auto status = driver.status(device).value();
        EXPECT_EQ(status.serialNumber, "SN 0042-b");
        EXPECT_EQ(status.port, 9u);
        EXPECT_EQ(driver.status(other)->serialNumber, "RKEMU00001") << "the other keeps its own";
        EXPECT_EQ(driver.status(other)->port, 1u);
    }
}

TEST_F(IdentityTest, NewDevicesGetSerialNumbersAndPortsNoKnownDeviceHas) {
    const std::vector<DeviceId> first = driver.plugNew(std::vector<DeviceConfig>(3));
    // Unplugged but still known, so RKEMU00002 and port 2 stay taken and are not handed out again
    // below.
    driver.unplug(first[1]);
    // A chosen serial number that the counter would make next, and the lowest free port; the
    // defaults of the same call step around both.
    const std::vector<DeviceId> later = driver.plugNew(std::vector{
        DeviceConfig{}, identified("RKEMU00004", std::nullopt), identified(std::nullopt, 4)});
    // The counter stands at 4 after the first three. The chosen RKEMU00004 and port 4 are set
    // aside before defaults are given, even to a device earlier in the list: later[0] gets 00005
    // and port 5, later[1] port 6, and later[2] serial number 00006.
    const struct {
        DeviceId device;
        const char* serial;
        std::uint32_t port;
    } expected[] = {
        {first[0], "RKEMU00001", 1}, {first[1], "RKEMU00002", 2}, {first[2], "RKEMU00003", 3},
        {later[0], "RKEMU00005", 5}, {later[1], "RKEMU00004", 6}, {later[2], "RKEMU00006", 4},
    };
    for (const auto& each : expected) {
        SCOPED_TRACE(each.serial);
        const auto status = driver.status(each.device).value();
        EXPECT_EQ(status.serialNumber, each.serial);
        EXPECT_EQ(status.port, each.port);
    }

    // After the reset both counts start again at 1, though six devices had used up numbers before.
    driver.reset();
    const auto fresh = driver.status(driver.plugNew(DeviceConfig{})).value();
    EXPECT_EQ(fresh.serialNumber, "RKEMU00001") << "a reset forgets every serial number";
    EXPECT_EQ(fresh.port, 1u) << "and every port";
}

TEST_F(IdentityTest, AnInvalidOrTakenSerialNumberOrPortPlugsNothing) {
    driver.plugNew(DeviceConfig{});                       // RKEMU00001 at port 1
    driver.unplug(driver.plugNew(identified("SN-2", 2))); // known, though unplugged
    // `says` is only a part of the expected message. The cases share the two devices above and
    // need no reset between them, since a refused call leaves nothing behind.
    const struct {
        const char* name;
        std::vector<DeviceConfig> configs;
        const char* says;
    } cases[] = {
        {"empty serial number", {identified("", std::nullopt)}, "is not 1 to 31 printable"},
        {"serial number one too long",
         {identified(std::string(32, '7'), std::nullopt)},
         "is not 1 to 31 printable"},
        {"control character", {identified("SN\t3", std::nullopt)}, "is not 1 to 31 printable"},
        {"port 0", {identified(std::nullopt, 0)}, "port 0 is out of range: ports are 1 to 127"},
        {"port 128", {identified(std::nullopt, 128)}, "port 128 is out of range"},
        {"a plugged device's serial number",
         {identified("RKEMU00001", std::nullopt)},
         "serial number \"RKEMU00001\" is taken by device 1"},
        {"an unplugged device's port",
         {identified(std::nullopt, 2)},
         "port 2 is taken by device 2"},
        {"one serial number for two new devices",
         {identified("SN-9", std::nullopt), identified("SN-9", std::nullopt)},
         "is taken by another of the new devices"},
        {"one port for two new devices",
         {identified(std::nullopt, 9), identified(std::nullopt, 9)},
         "port 9 is taken by another of the new devices"},
        {"a valid device before an invalid one",
         {DeviceConfig{}, identified(std::nullopt, 1)},
         "port 1 is taken by device 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t eventsBefore = events.events().size();
        try {
            driver.plugNew(c.configs);
            // Reached only if plugNew did not throw; the catch below takes std::invalid_argument
            // alone, so another kind of exception fails the test as well.
            ADD_FAILURE() << "plugged";
        } catch (const std::invalid_argument& error) {
            EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos) << error.what();
        }
        // Still the two devices from the start: a call with several devices plugs all or none, so
        // the valid device listed before the invalid one is not plugged either.
        EXPECT_EQ(driver.deviceCount(), 2u);
        EXPECT_EQ(events.events().size(), eventsBefore);
    }
}

TEST_F(IdentityTest, OnceEveryPortIsTakenNoNewDeviceIsPlugged) {
    // Fills all ports but one: ports run from 1 to 127, so 126 devices leave just the last port
    // for the next.
    driver.plugNew(std::vector<DeviceConfig>(emulator::kLastPort - 1));
    const DeviceId last = driver.plugNew(DeviceConfig{});
    EXPECT_EQ(driver.status(last)->port, emulator::kLastPort);
    driver.unplug(last);
    EXPECT_THROW(driver.plugNew(DeviceConfig{}), std::invalid_argument)
        << "an unplugged device keeps its port";
    // The count covers known devices, so the unplugged one is in it and the refused one is not.
    EXPECT_EQ(driver.deviceCount(), emulator::kLastPort);
}
