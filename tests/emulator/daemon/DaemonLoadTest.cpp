#include "DaemonFixture.h"
#include "Flood.h"
#include "emulator/daemon/ControlClient.h"
#include "platform/posix/UnixSocket.h"

#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace daemon_test {
namespace {

using driver::ConnectionId;
using driver::kStatusSuccess;
using emulator::daemon::ControlClient;
using emulator::daemon::EmulatorDaemon;
using platform::posix::UnixSocket;

// The bytes a subscribing client says first.
std::vector<std::uint8_t> subscribingHello() {
    return driver::wire::encode(driver::wire::Hello{true});
}

// Whether the daemon answered `socket`'s Hello within a generous limit: something came.
bool answered(const UnixSocket& socket) {
    platform::posix::PollSet set;
    set.add(socket.fd(), true, false);
    if (!set.wait(std::chrono::milliseconds(test_support::kEventuallyLimit)))
        return false;
    std::array<std::uint8_t, 64> chunk;
    bool wouldBlock = false;
    const auto received = socket.receive(chunk, wouldBlock);
    return received && *received > 0;
}

// Processes of their own, each connected to the daemon as a client that subscribed to events and
// then stays silent for ever, as a program of the user's might; ended with the object.
class SilentSubscribers {
public:
    SilentSubscribers(const std::filesystem::path& socketPath, std::size_t count) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        socketPath.string().copy(address.sun_path, sizeof address.sun_path - 1);
        const std::vector<std::uint8_t> hello = subscribingHello();
        int ready[2];
        if (pipe(ready) != 0)
            return;
        for (std::size_t i = 0; i < count; ++i) {
            const pid_t child = fork();
            if (child == 0) {
                // Only calls that are safe after a fork of a process with threads.
                const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                char answer = 0;
                const bool admitted =
                    fd >= 0 &&
                    ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) ==
                        0 &&
                    ::write(fd, hello.data(), hello.size()) == static_cast<ssize_t>(hello.size()) &&
                    ::read(fd, &answer, 1) == 1;
                const char report = admitted ? '1' : '0';
                (void)!::write(ready[1], &report, 1);
                pause();
                _exit(0);
            }
            if (child > 0)
                children_.push_back(child);
        }
        ::close(ready[1]);
        for (std::size_t i = 0; i < children_.size(); ++i) {
            char report = 0;
            if (::read(ready[0], &report, 1) == 1 && report == '1')
                ++admitted_;
        }
        ::close(ready[0]);
    }
    ~SilentSubscribers() {
        for (const pid_t child : children_)
            endOne(child);
    }
    SilentSubscribers(const SilentSubscribers&) = delete;
    SilentSubscribers& operator=(const SilentSubscribers&) = delete;

    // How many the daemon answered.
    [[nodiscard]] std::size_t admitted() const { return admitted_; }
    // Ends one of them, which frees its place.
    void endOne() {
        endOne(children_.back());
        children_.pop_back();
    }

private:
    static void endOne(pid_t child) {
        ::kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }

    std::vector<pid_t> children_;
    std::size_t admitted_ = 0;
};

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
    for (std::size_t i = 0; i + 1 < daemon().maxClients(); ++i) {
        silent.push_back(connectRaw());
        silent.back().sendAll(cases[i % std::size(cases)].bytes);
    }
    EXPECT_EQ(status(), "");
    EXPECT_EQ(status(), "");
    EXPECT_TRUE(updater->connected());

    for (std::size_t i = 0; i < silent.size(); ++i)
        EXPECT_TRUE(closedByDaemon(silent[i],
                                   EmulatorDaemon::kHelloTimeout + test_support::kEventuallyLimit))
            << cases[i % std::size(cases)].what;
    EXPECT_TRUE(updater->connected());
    EXPECT_EQ(status(), "");
}

// One program holds every place with clients that subscribed and then went silent: they give way,
// the longest silent first, to the command line and to an updater that comes to work, which then
// update a device, however often they come.
TEST_F(DaemonLoad, IdleSubscribersOfOneProcessGiveWayToClientsThatComeToWork) {
    std::vector<UnixSocket> idle;
    for (std::size_t i = 0; i < daemon().maxClients(); ++i) {
        idle.push_back(connectRaw());
        ASSERT_TRUE(idle.back().sendAll(subscribingHello()));
        ASSERT_TRUE(answered(idle.back())) << "subscriber " << i << " was not admitted";
    }
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(status(), "");
        auto updater = makeClient();
        ASSERT_TRUE(eventually([&] { return updater->services().size() == kDevices; }));
        ConnectionId connection = 0;
        ASSERT_EQ(updater->openConnection(updater->services().front().id, 2, connection),
                  kStatusSuccess);
        for (const emulator_test::Raw& record :
             {emulator_test::commandRecord(33),
              emulator_test::layoutA({0, 0x40, 0, 0x55, 0, 0, 128, std::vector<std::uint8_t>(128)}),
              emulator_test::layoutA({0, 0, 0, 0x0B, 0, 1, 0, {}})}) {
            emulator_test::Raw answer = record;
            std::size_t size = answer.size();
            EXPECT_EQ(updater->callStructureMethod(connection, 0, answer.data(), size,
                                                   answer.data(), &size),
                      kStatusSuccess)
                << "command " << emulator_test::get<std::uint32_t>(record, 0);
        }
    }
    EXPECT_TRUE(closedByDaemon(idle.front())) << "the longest silent gave way first";
}

// When every place is held by a subscriber of a process of its own, nobody gives way: the
// newcomer is told why, the command line says it and the updater's socket client keeps it for its
// reach, and comes in as soon as a place is free.
TEST_F(DaemonLoad, ANewcomerThatCannotBeAdmittedIsToldWhy) {
    SilentSubscribers subscribers(directory.socketPath(), daemon().maxClients());
    ASSERT_EQ(subscribers.admitted(), daemon().maxClients());
    const std::string reason = "every one of its " + std::to_string(daemon().maxClients()) +
                               " places is held by a client subscribed to events, each of a "
                               "process of its own";
    EXPECT_EQ(status(), "the emulated driver refused the connection: " + reason);

    auto updater = makeClient();
    EXPECT_FALSE(updater->connected());
    const driver::DriverReach refused{driver::DriverReach::State::refused, reason};
    EXPECT_TRUE(eventually([&] { return updater->reach() == refused; }))
        << "the client tells its refusal and why";
    EXPECT_EQ(status(), "the emulated driver refused the connection: " + reason);
    subscribers.endOne();
    EXPECT_TRUE(eventually([&] { return updater->services().size() == kDevices; }))
        << "a place came free";
    EXPECT_EQ(updater->reach(), driver::DriverReach{});
}

} // namespace
} // namespace daemon_test
