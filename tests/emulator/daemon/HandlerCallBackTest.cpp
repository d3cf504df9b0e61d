#include "DaemonFixture.h"
#include "driver/DriverBackend.h"

#include <atomic>

// What a DriverEvents handler may call back into, the same against both driver backends: the
// emulated driver in the process and the client of the emulated driver daemon.

namespace {

using namespace daemon_test;
using driver::ConnectionId;
using driver::DriverBackend;
using driver::kStatusBadArgument;
using driver::kStatusNotResponding;
using driver::kStatusSuccess;
using driver::Status;
using emulator_test::commandRecord;
using emulator_test::Raw;

enum class Backend { inProcess, overSocket };

// gtest takes only letters, digits and underscores in these names; they end the test's full name
// in place of an index.
std::string backendName(const ::testing::TestParamInfo<Backend>& info) {
    return info.param == Backend::inProcess ? "InProcess" : "OverSocket";
}

class HandlerCallBack : public DaemonFixture, public ::testing::WithParamInterface<Backend> {
protected:
    void SetUp() override {
        // The local driver is a member and needs no start. No daemon exists in this case, so
        // driver() must not be called.
        if (GetParam() == Backend::inProcess)
            return;
        startDaemon();
        client_ = makeClient();
        ASSERT_TRUE(eventually([&] { return client_->connected(); }));
    }

    DriverBackend& backend() {
        // The cast gives both branches one common type, without which the conditional would not
        // compile.
        return GetParam() == Backend::inProcess ? static_cast<DriverBackend&>(local_) : *client_;
    }
    emulator::EmulatedDriver& devices() {
        return GetParam() == Backend::inProcess ? local_ : driver();
    }

    Status callVersion(ConnectionId connection) {
        Raw record = commandRecord(22);
        std::size_t size = record.size();
        return backend().callStructureMethod(connection, 0, record.data(), record.size(),
                                             record.data(), &size);
    }

    // Declared before the two backends and so destroyed after them: a backend never outlives its
    // subscriber.
    RecordingEvents events;

private:
    emulator::EmulatedDriver local_;
    std::unique_ptr<SocketDriverClient> client_;
};

TEST_P(HandlerCallBack, MayListCloseAndUnsubscribeButNeverWaitsForTheDriver) {
    devices().plugNew(emulator::DeviceConfig{});
    // Over the socket the new device reaches the client a little later, hence the polling.
    ASSERT_TRUE(eventually([&] { return backend().services().size() == 1; }));
    ConnectionId first = 0;
    ASSERT_EQ(backend().openConnection(backend().services()[0].id, 2, first), kStatusSuccess);

    // The handler may run on another thread. It writes these plain variables before the atomic
    // `handled`, and the test reads them after seeing that flag, so no lock is needed. `opened`
    // and `called` start as success so that only a real refusal passes the checks.
    std::size_t listed = 0;
    Status opened = kStatusSuccess;
    Status called = kStatusSuccess;
    std::atomic<bool> handled{false};
    events.onEvent = [&](const RecordingEvents::Event& event) {
        if (event.kind != RecordingEvents::Event::Kind::published)
            return;
        listed = backend().services().size();
        ConnectionId unused = 0;
        // Opening and calling both need the driver's answer, so inside a handler they must be
        // refused rather than wait for it.
        opened = backend().openConnection(event.published[0].id, 2, unused);
        called = callVersion(first);
        backend().closeConnection(first);
        backend().subscribe(nullptr);
        handled = true;
    };
    backend().subscribe(&events);
    devices().plugNew(emulator::DeviceConfig{});
    ASSERT_TRUE(eventually([&] { return handled.load(); }));

    EXPECT_EQ(listed, 2u);
    EXPECT_EQ(opened, kStatusNotResponding);
    EXPECT_EQ(called, kStatusNotResponding);
    // kStatusBadArgument instead of kStatusNotResponding: the number is no longer known, so the
    // close took effect even though it was made inside the handler.
    EXPECT_EQ(callVersion(first), kStatusBadArgument) << "closed from the handler";
    // Outside a handler the same calls reach the driver.
    ConnectionId second = 0;
    ASSERT_EQ(backend().openConnection(backend().services()[1].id, 2, second), kStatusSuccess);
    EXPECT_EQ(callVersion(second), kStatusSuccess);
    backend().closeConnection(second);
}

INSTANTIATE_TEST_SUITE_P(Backends, HandlerCallBack,
                         ::testing::Values(Backend::inProcess, Backend::overSocket), backendName);

} // namespace
