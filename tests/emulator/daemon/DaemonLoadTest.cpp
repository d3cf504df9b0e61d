/*
 * Puts a daemon with forty devices under load and checks that well-behaved clients are still
 * served. One test runs flooding clients, some of which never read their answers; the other takes
 * the connection places with sockets that never complete a hello. In both, a client connected
 * before the load must keep its connection, while status queries, each on a new connection, must
 * still get in and be answered.
 */
#include "DaemonFixture.h"
#include "Flood.h"
#include "emulator/daemon/ControlClient.h"
#include "platform/posix/UnixSocket.h"

#include <cstring>

namespace daemon_test {
namespace {

using emulator::daemon::ControlClient;
using emulator::daemon::EmulatorDaemon;
using platform::iokit::ConnectionId;
using platform::iokit::kStatusSuccess;
using platform::posix::UnixSocket;

constexpr std::size_t kDevices = 40;

class DaemonLoad : public DaemonFixture {
protected:
    void SetUp() override {
        startDaemon();
        const std::vector<emulator::DeviceConfig> configs(kDevices);
        driver().plugNew(configs);
    }

    // `rk7700-emu status` as the command line asks it; its error, or nothing.
    std::string status() {
        std::string error;
        auto client = ControlClient::connect(directory, error);
        const auto answer = client ? client->ask(driver::wire::StatusQuery{}, error) : std::nullopt;
        // A list of the wrong length is a failure too: 39 devices would give "39 devices listed",
        // which no caller can mistake for the empty text of success.
        if (answer && answer->devices.size() != kDevices)
            return std::to_string(answer->devices.size()) + " devices listed";
        return answer ? "" : error;
    }

    UnixSocket connectRaw() {
        std::string error;
        UnixSocket socket = UnixSocket::connectTo(directory.socketPath(), error);
        EXPECT_TRUE(socket.isOpen()) << error;
        return socket;
    }
};

TEST_F(DaemonLoad, FloodingAndSlowReadingClientsDoNotStarveTheOthers) {
    using Kind = Flood::Kind;
    auto updater = makeClient();
    ASSERT_TRUE(eventually([&] { return updater->services().size() == kDevices; }));
    ConnectionId connection = 0;
    // Opened before the flood, so the rounds below test a standing connection with their calls and
    // new connections with their status queries.
    ASSERT_EQ(updater->openConnection(updater->services().back().id, 2, connection),
              kStatusSuccess);

    const Flood flood(directory, {Kind::burstsClosedAtOnce, Kind::statusUnread, Kind::callsUnread,
                                  Kind::statusRead, Kind::callsRead});
    // Three bursts of 7000, or 21 chunks of 1000, pass this mark; the rounds start only when the
    // load is really on.
    ASSERT_TRUE(eventually([&] { return flood.sent() > 20000; }));
    for (int round = 0; round < 20; ++round) {
        EXPECT_EQ(status(), "") << "round " << round;
        emulator_test::Raw record = emulator_test::commandRecord(23);
        std::size_t size = record.size();
        EXPECT_EQ(
            updater->callStructureMethod(connection, 0, record.data(), size, record.data(), &size),
            kStatusSuccess)
            << "round " << round;
    }
    // The flood went on all along.
    const std::size_t sent = flood.sent();
    // If the count stood still, the rounds might have run against a flood that had already
    // stalled.
    EXPECT_TRUE(eventually([&] { return flood.sent() > sent; }));
}

TEST_F(DaemonLoad, ConnectionsThatSayNoHelloAreDroppedAndKeepNobodyOut) {
    auto updater = makeClient();
    ASSERT_TRUE(eventually([&] { return updater->services().size() == kDevices; }));

    // The header promises a body of 100 bytes that never follows, so the daemon is left waiting in
    // the middle of a frame.
    const std::uint32_t announced = 100;
    std::vector<std::uint8_t> header(4);
    std::memcpy(header.data(), &announced, 4);
    const struct {
        const char* what;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"never a byte", {}},
        {"half a length", {header.begin(), header.begin() + 2}},
        {"a length and no body", header},
    };
    // Every place taken by connections that never greet.
    std::vector<UnixSocket> silent;
    // One fewer than the maximum, since the updater already holds a place: with a limit of 64, 63
    // silent sockets fill the rest. The vector keeps them open.
    for (std::size_t i = 0; i + 1 < daemon().maxClients(); ++i) {
        silent.push_back(connectRaw());
        silent.back().sendAll(cases[i % std::size(cases)].bytes);
    }
    // With the places taken, a query gets in only if the daemon makes room for it. The second
    // query shows that this works repeatedly, and the updater, which has greeted, must not be the
    // one to go.
    EXPECT_EQ(status(), "");
    EXPECT_EQ(status(), "");
    EXPECT_TRUE(updater->connected());

    // The sockets were opened at nearly the same time, so after the first has timed out the others
    // should return quickly; the waits do not add up.
    for (std::size_t i = 0; i < silent.size(); ++i)
        EXPECT_TRUE(closedByDaemon(silent[i], EmulatorDaemon::kHelloTimeout + 10s))
            << cases[i % std::size(cases)].what;
    EXPECT_TRUE(updater->connected());
    EXPECT_EQ(status(), "");
}

} // namespace
} // namespace daemon_test
