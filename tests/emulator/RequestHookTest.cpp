// The request hook: what it is told, when, on which thread, and that acting from it on the
// driver changes the call it sees without ever deadlocking.

#include "DriverFixture.h"
#include "tests/support/CaseName.h"
#include "tests/support/Eventually.h"

#include <functional>
#include <future>
#include <thread>

using namespace emulator_test;
using driver::kStatusError;
using driver::kStatusNotAttached;
using emulator::DeviceConfig;
using emulator::DeviceId;
using emulator::DriverRequest;
using emulator::EmulatedDriver;
using emulator::Fault;
using emulator::RequestKind;

namespace {

class RequestHookTest : public DriverFixture {
protected:
    ~RequestHookTest() override { driver.setRequestHook(nullptr); }

    DeviceId device = driver.plugNew(DeviceConfig{});
    ConnectionId connection = connect(device);
};

TEST_F(RequestHookTest, TellsEachCallItsIndexDeviceAndRequestBeforeTheDriverAnswersIt) {
    std::vector<DriverRequest> seen;
    std::vector<bool> answeredWhenSeen;
    driver.setRequestHook([&](const DriverRequest& request) {
        seen.push_back(request);
        answeredWhenSeen.push_back(driver.status(device)->prepared);
    });
    ASSERT_TRUE(prepare(connection).ok());
    ASSERT_TRUE(readBlock(connection, 7).has_value());
    driver.closeConnection(connection);
    EXPECT_EQ(prepare(connection).status, driver::kStatusBadArgument);

    ASSERT_EQ(seen.size(), 3U);
    for (std::uint64_t index = 0; index < seen.size(); ++index)
        EXPECT_EQ(seen[index].index, index) << "indexes count the calls from 0, in order";
    EXPECT_EQ(seen[0].device, device);
    EXPECT_EQ(seen[0].command, 33U);
    EXPECT_FALSE(seen[0].request);
    EXPECT_FALSE(answeredWhenSeen[0]) << "the hook runs before the driver answers";
    ASSERT_TRUE(seen[1].request);
    EXPECT_EQ(seen[1].request->kind(), RequestKind::readBlock);
    EXPECT_EQ(seen[1].request->wIndex, 7);
    EXPECT_FALSE(seen[2].device) << "a closed connection leads to no device";

    // A new hook counts from 0 again; none is told nothing.
    driver.setRequestHook([&](const DriverRequest& request) { seen.push_back(request); });
    ASSERT_TRUE(prepare(connect(device)).ok());
    EXPECT_EQ(seen.back().index, 0U);
    driver.setRequestHook(nullptr);
    ASSERT_TRUE(prepare(connect(device)).ok());
    EXPECT_EQ(seen.size(), 4U);
}

// What a test does from the hook at the moment of a call, and how the driver then answers that
// call.
struct HookAction {
    const char* name;
    std::function<void(EmulatedDriver&, DeviceId)> act;
    driver::Status answer;

    friend void PrintTo(const HookAction& action, std::ostream* out) { *out << action.name; }
};

class HookActionTest : public RequestHookTest, public ::testing::WithParamInterface<HookAction> {};

TEST_P(HookActionTest, ChangesTheCallItSees) {
    ASSERT_TRUE(prepare(connection).ok());
    driver.setRequestHook([&](const DriverRequest&) { GetParam().act(driver, device); });
    const std::array<std::uint8_t, 128> block{};
    EXPECT_EQ(writeBlock(connection, 3, block).status, GetParam().answer);
}

INSTANTIATE_TEST_SUITE_P(
    Actions, HookActionTest,
    ::testing::Values(
        HookAction{"Unplug", [](EmulatedDriver& d, DeviceId id) { d.unplug(id); },
                   kStatusNotAttached},
        // The device comes back as a new service: the connection to the old one is dead.
        HookAction{"UnplugAndPlugBack",
                   [](EmulatedDriver& d, DeviceId id) {
                       d.unplug(id);
                       d.plugIn(id);
                   },
                   kStatusNotAttached},
        // The connection itself is gone.
        HookAction{"Restart", [](EmulatedDriver& d, DeviceId) { d.restart(); },
                   driver::kStatusBadArgument},
        HookAction{"ArmAFault",
                   [](EmulatedDriver& d, DeviceId id) { d.arm(id, Fault::failWrite(3)); },
                   kStatusError}),
    test_support::CaseName());

// The hook holds no lock of the driver's: a call it waits for on another thread reaches the
// driver, and its own hook, meanwhile; each of the two has an index of its own.
TEST_F(RequestHookTest, RunsWithoutTheDriversLockForCallsFromSeveralThreads) {
    std::promise<void> secondSeen;
    std::mutex mutex;
    std::vector<std::uint64_t> indexes;
    driver.setRequestHook([&](const DriverRequest& request) {
        {
            std::lock_guard lock(mutex);
            indexes.push_back(request.index);
        }
        if (request.index == 0)
            EXPECT_EQ(secondSeen.get_future().wait_for(test_support::kEventuallyLimit),
                      std::future_status::ready)
                << "the second call never reached the driver while the first one's hook ran";
        else
            secondSeen.set_value();
    });
    const ConnectionId other = connect(device);
    std::thread first([&] { EXPECT_TRUE(call(connection, commandRecord(23)).ok()); });
    ASSERT_TRUE(test_support::eventually([&] {
        std::lock_guard lock(mutex);
        return !indexes.empty();
    }));
    EXPECT_TRUE(call(other, commandRecord(23)).ok());
    first.join();
    EXPECT_EQ(indexes, (std::vector<std::uint64_t>{0, 1}));
}

TEST_F(RequestHookTest, ReplacingTheHookWaitsForTheCallsOfTheOldOne) {
    std::promise<void> entered;
    std::promise<void> release;
    std::atomic<bool> returned{false};
    driver.setRequestHook([&](const DriverRequest&) {
        entered.set_value();
        release.get_future().wait();
        returned = true;
    });
    std::thread caller([&] { call(connection, commandRecord(23)); });
    entered.get_future().wait();
    std::thread replacer([&] {
        driver.setRequestHook(nullptr);
        EXPECT_TRUE(returned) << "the old hook was still running";
    });
    release.set_value();
    replacer.join();
    caller.join();
}

} // namespace
