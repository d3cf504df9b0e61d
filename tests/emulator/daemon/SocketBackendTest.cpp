#include "DaemonFixture.h"
#include "driver/wire/ClientMessage.h"
#include "driver/wire/WireLimits.h"
#include "platform/posix/PollSet.h"
#include "platform/posix/UnixSocket.h"

#include <array>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace daemon_test {
namespace {

using emulator_test::Raw;
using Event = RecordingEvents::Event;
using driver::ConnectionId;
using driver::DriverReach;
using driver::kStatusBadArgument;
using driver::kStatusNotAttached;
using driver::kStatusNotResponding;
using driver::kStatusSuccess;
using driver::ServiceId;
using driver::Status;
using platform::posix::UnixSocket;

// Differs from the default version, so an answer tells which of two devices it came from.
constexpr std::uint32_t kDriverVersion2 = 0x02000400;

emulator::DeviceConfig layoutBDevice() {
    emulator::DeviceConfig config;
    config.driverVersion = kDriverVersion2;
    return config;
}

// What one call gave back; `size` goes in as the room for the answer and comes out as the bytes
// answered.
struct Call {
    Status status;
    std::size_t size;
    Raw record;
};

// Works on a copy of the record, because the answer overwrites the input in the same buffer; the
// caller's record can be used again.
Call call(SocketDriverClient& client, ConnectionId connection, const Raw& record) {
    Call result{kStatusSuccess, record.size(), record};
    result.status = client.callStructureMethod(connection, 0, result.record.data(), 260,
                                               result.record.data(), &result.size);
    return result;
}

std::vector<ServiceId> ids(const std::vector<driver::PublishedService>& services) {
    std::vector<ServiceId> result;
    for (const auto& service : services)
        result.push_back(service.id);
    return result;
}

class SocketBackend : public DaemonFixture {
protected:
    // A client made while a daemon runs: it has the daemon's services from the start.
    void connectClient(std::size_t expectedServices) {
        client = makeClient();
        ASSERT_TRUE(client->connected()) << "the client's constructor waits for the services";
        ASSERT_EQ(client->services().size(), expectedServices);
        client->subscribe(&events);
    }
    void TearDown() override {
        if (client)
            client->subscribe(nullptr);
    }

    ConnectionId open(ServiceId service) {
        ConnectionId connection = 0;
        // ASSERT cannot be used in a function that returns a value; after a failure the test goes
        // on with this connection number.
        EXPECT_EQ(client->openConnection(service, 2, connection), kStatusSuccess);
        return connection;
    }

    RecordingEvents events;
    std::unique_ptr<SocketDriverClient> client;
};

TEST_F(SocketBackend, ADaemonThatStartsLaterPublishesItsServicesAsOneBatch) {
    client = makeClient();
    client->subscribe(&events);
    EXPECT_EQ(client->reach(), DriverReach{DriverReach::State::notRunning});
    startDaemon();
    const std::array configs{layoutBDevice(), layoutBDevice()};
    driver().plugNew(configs);

    ASSERT_TRUE(events.waitForCount(1));
    ASSERT_TRUE(eventually([&] { return client->services().size() == 2; }));
    EXPECT_EQ(client->reach(), DriverReach{});
    const auto first = events.events().front();
    // Either both came in the first batch, or the daemon sent the second as a change.
    std::size_t published = 0;
    for (const Event& event : events.events()) {
        ASSERT_EQ(event.kind, Event::Kind::published);
        published += event.published.size();
    }
    EXPECT_EQ(published, 2u);
    EXPECT_EQ(first.published.front().className, "KWKernelDeviceHalvenRK7700");
}

TEST_F(SocketBackend, ChangesAndMessagesArriveInOrder) {
    startDaemon();
    const auto first = driver().plugNew(layoutBDevice());
    connectClient(1);
    const ServiceId firstService = client->services().front().id;

    // Three changes of different kinds on two devices, made back to back. Merging them, or sorting
    // them by device or by kind, would break the checks below; the plug and unplug of the second
    // device must not cancel out either.
    const auto second = driver().plugNew(layoutBDevice());
    driver().notify(first);
    driver().unplug(second);
    ASSERT_TRUE(events.waitForCount(3));

    const auto all = events.events();
    ASSERT_EQ(all[0].kind, Event::Kind::published);
    ASSERT_EQ(all[0].published.size(), 1u);
    const ServiceId secondService = all[0].published[0].id;
    EXPECT_NE(secondService, firstService);
    ASSERT_EQ(all[1].kind, Event::Kind::message);
    EXPECT_EQ(all[1].service, firstService);
    EXPECT_EQ(all[1].messageType, 0xE0000130u);
    EXPECT_EQ(all[1].argument, (std::vector<std::uint32_t>{36, 3}));
    ASSERT_EQ(all[2].kind, Event::Kind::terminated);
    EXPECT_EQ(all[2].terminated, std::vector<ServiceId>{secondService});
    EXPECT_EQ(ids(client->services()), std::vector<ServiceId>{firstService});
}

TEST_F(SocketBackend, AMethodCallCarriesTheWholeRecordBothWays) {
    startDaemon();
    driver().plugNew(layoutBDevice());
    connectClient(1);
    const ConnectionId connection = open(client->services().front().id);

    const Call version = call(*client, connection, emulator_test::commandRecord(22));
    EXPECT_EQ(version.status, kStatusSuccess);
    EXPECT_EQ(version.size, 260u);
    EXPECT_EQ(emulator_test::get<std::uint32_t>(version.record, 4), kDriverVersion2);

    // The driver's own refusals come back as they are.
    ConnectionId other = 0;
    // Three refusals: type 1 instead of 2 on opening, method 1 instead of 0, and a connection
    // number never given out. The last two go over the connection that has just worked, so each
    // differs from a good call in one argument.
    EXPECT_EQ(client->openConnection(client->services().front().id, 1, other), kStatusBadArgument);
    Raw record = emulator_test::commandRecord(22);
    std::size_t size = 260;
    EXPECT_EQ(client->callStructureMethod(connection, 1, record.data(), 260, record.data(), &size),
              kStatusBadArgument);
    EXPECT_EQ(call(*client, connection + 100, record).status, kStatusBadArgument);

    // A size-checked command answered short reports the short size.
    driver().arm(1, emulator::Fault::shortAnswer(22));
    const Call shortAnswer = call(*client, connection, emulator_test::commandRecord(22));
    EXPECT_EQ(shortAnswer.status, kStatusSuccess);
    // The status is success all the same; only the size, 259 instead of 260, tells that the answer
    // was short.
    EXPECT_EQ(shortAnswer.size, 259u);
}

// Callers on several threads read the socket in turn: each gets its own answer, and the events
// that came in between still reach the subscriber, all of them and in order.
TEST_F(SocketBackend, CallsFromManyThreadsGetTheirOwnAnswersBetweenEvents) {
    startDaemon();
    // In the order of the services: threads 0 and 2 call the first device and expect versions[0],
    // threads 1 and 3 the second and versions[1]. An answer that reaches a caller of the other
    // device therefore shows as a wrong version.
    const std::array versions{kDriverVersion2, emulator::kDefaultDriverVersion};
    const auto first = driver().plugNew(layoutBDevice());
    driver().plugNew(emulator::DeviceConfig{});
    connectClient(2);
    const auto services = client->services();
    constexpr std::size_t kThreads = 4;
    constexpr std::size_t kCalls = 200;
    constexpr std::size_t kMessages = 50;

    // Each thread counts in its own element, so no lock is needed; the test reads the array after
    // the joins.
    std::array<std::size_t, kThreads> wrong{};
    std::vector<std::thread> callers;
    for (std::size_t each = 0; each < kThreads; ++each) {
        // Opened on the test's thread and captured by value along with `each`, since both
        // variables end with this turn of the loop while the thread runs on.
        const ConnectionId connection = open(services[each % 2].id);
        callers.emplace_back([&, each, connection] {
            for (std::size_t n = 0; n < kCalls; ++n) {
                const Call version = call(*client, connection, emulator_test::commandRecord(22));
                if (version.status != kStatusSuccess ||
                    emulator_test::get<std::uint32_t>(version.record, 4) != versions[each % 2])
                    ++wrong[each];
            }
        });
    }
    // Sent while the callers are at work, so that messages and answers mix on the one socket.
    for (std::size_t n = 0; n < kMessages; ++n)
        driver().notify(first);
    for (std::thread& caller : callers)
        caller.join();

    EXPECT_EQ(wrong, (std::array<std::size_t, kThreads>{}));
    ASSERT_TRUE(events.waitForCount(kMessages));
    for (const Event& event : events.events()) {
        EXPECT_EQ(event.kind, Event::Kind::message);
        EXPECT_EQ(event.service, services[0].id);
    }
    // Exactly as many as were sent: none lost and none delivered twice.
    EXPECT_EQ(events.events().size(), kMessages);
}

TEST_F(SocketBackend, ARePlugIsATerminationThenANewServiceOfTheSameDevice) {
    startDaemon();
    emulator::DeviceConfig config = layoutBDevice();
    config.serialNumber = "SN 0042-b";
    config.port = 9;
    driver().plugNew(config);
    connectClient(1);
    const driver::PublishedService present = client->services().front();
    EXPECT_EQ(present.serialNumber, "SN 0042-b");
    EXPECT_EQ(present.locationID, 9u);
    const ServiceId before = present.id;
    const ConnectionId connection = open(before);

    const Call replug =
        call(*client, connection, emulator_test::layoutB({0, 0x40, 0, 0x52, 0, 0, 0, {}}));
    EXPECT_EQ(replug.status, kStatusSuccess);
    ASSERT_TRUE(events.waitForCount(2));

    const auto all = events.events();
    ASSERT_EQ(all[0].kind, Event::Kind::terminated);
    EXPECT_EQ(all[0].terminated, std::vector<ServiceId>{before});
    ASSERT_EQ(all[1].kind, Event::Kind::published);
    const ServiceId after = all[1].published.at(0).id;
    EXPECT_NE(after, before);
    EXPECT_EQ(all[1].published[0].serialNumber, present.serialNumber) << "the same device returns";
    EXPECT_EQ(all[1].published[0].locationID, present.locationID);
    EXPECT_EQ(call(*client, connection, emulator_test::commandRecord(22)).status,
              kStatusNotAttached);
    EXPECT_EQ(call(*client, open(after), emulator_test::commandRecord(22)).status, kStatusSuccess);
}

TEST_F(SocketBackend, ARestartedDaemonTerminatesEverythingAndPublishesAnew) {
    startDaemon();
    const std::array configs{layoutBDevice(), layoutBDevice()};
    driver().plugNew(configs);
    connectClient(2);
    const auto before = ids(client->services());
    const ConnectionId connection = open(before.front());

    stopDaemon();
    ASSERT_TRUE(events.waitForCount(1));
    EXPECT_EQ(events.events()[0].kind, Event::Kind::terminated);
    // Losing the daemon ends both services in a single event, in the order in which they were
    // listed.
    EXPECT_EQ(events.events()[0].terminated, before);
    EXPECT_TRUE(client->services().empty());
    // With no daemon running, the old connection gives kStatusNotResponding; once a new one runs,
    // the same call gives kStatusNotAttached below.
    EXPECT_EQ(call(*client, connection, emulator_test::commandRecord(22)).status,
              kStatusNotResponding);

    // The new daemon numbers its services from 1 again; the client's ids never repeat.
    startDaemon();
    // Whether the client reconnects before or after this plug, it learns of the service through a
    // published event, so the test need not control which comes first.
    driver().plugNew(layoutBDevice());
    ASSERT_TRUE(events.waitForCount(2));
    ASSERT_EQ(events.events()[1].kind, Event::Kind::published);
    const ServiceId fresh = events.events()[1].published.at(0).id;
    EXPECT_EQ(std::count(before.begin(), before.end(), fresh), 0);
    EXPECT_TRUE(eventually([&] { return client->connected(); }));
    // The old connection must not come to life on the new daemon, even if that daemon hands out
    // the same numbers again.
    EXPECT_EQ(call(*client, connection, emulator_test::commandRecord(22)).status,
              kStatusNotAttached);
    EXPECT_EQ(call(*client, open(fresh), emulator_test::commandRecord(22)).status, kStatusSuccess);
}

TEST_F(SocketBackend, WithoutADaemonThereAreNoServicesAndCallsFailAtOnce) {
    client = makeClient();
    client->subscribe(&events);
    ASSERT_TRUE(eventually([&] { return client->attemptsEnded() >= 3; }))
        << "several retries go by";
    EXPECT_FALSE(client->connected());
    EXPECT_TRUE(client->services().empty());
    EXPECT_TRUE(events.events().empty());

    ConnectionId connection = 0;
    EXPECT_EQ(client->openConnection(1, 2, connection), kStatusNotResponding);
    Raw record = emulator_test::commandRecord(22);
    std::size_t size = 260;
    EXPECT_EQ(client->callStructureMethod(1, 0, record.data(), 260, record.data(), &size),
              kStatusBadArgument);
    client->closeConnection(1);
    // Ending the client does not wait on a daemon either.
    client.reset();
}

TEST_F(SocketBackend, AFolderOpenToOthersIsRefusedByDaemonAndClient) {
    startDaemon();
    driver().plugNew(layoutBDevice());
    ASSERT_EQ(::chmod(directory.path().c_str(), 0755), 0);

    client = makeClient();
    ASSERT_TRUE(eventually([&] { return client->attemptsEnded() >= 3; }))
        << "several retries go by";
    EXPECT_FALSE(client->connected());

    ASSERT_EQ(::chmod(directory.path().c_str(), 0700), 0);
    EXPECT_TRUE(eventually([&] { return client->connected(); }));
    EXPECT_EQ(client->services().size(), 1u);
}

TEST(SocketDirectory, RefusesFoldersThatOthersCouldControl) {
    ScratchDirectory scratch;
    const auto path = scratch.path() / "rk7700-emu";
    const SocketDirectory directory(path);

    EXPECT_FALSE(directory.create());
    struct stat status {};
    // lstat does not follow links, so the mode read here is that of the entry itself.
    ASSERT_EQ(::lstat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);

    ASSERT_EQ(::chmod(path.c_str(), 0750), 0);
    // value_or("") turns a missing error into an empty text, in which nothing is found, so a
    // wrongly accepted folder fails the check.
    EXPECT_NE(directory.create().value_or("").find("open to other users"), std::string::npos);
    ASSERT_EQ(::chmod(path.c_str(), 0700), 0);

    const auto link = scratch.path() / "link";
    // The link leads to a folder that is itself acceptable, so only being a link can be the reason
    // for the refusal.
    std::filesystem::create_directory_symlink(path, link);
    EXPECT_NE(SocketDirectory(link).create().value_or("").find("not a directory"),
              std::string::npos);

    std::filesystem::remove(link);
    // A real folder takes the link's place with mode 0700; after the chown its owner is the only
    // thing left to object to.
    std::filesystem::create_directory(link);
    ::chmod(link.c_str(), 0700);
    if (::chown(link.c_str(), 65534, 65534) != 0)
        GTEST_SKIP() << "needs root to give a folder to another user";
    EXPECT_NE(SocketDirectory(link).check().value_or("").find("another user"), std::string::npos);
}

TEST_F(SocketBackend, APeerOfAnotherUserIsClosedUnheard) {
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to connect as another user";
    startDaemon();
    driver().plugNew(layoutBDevice());
    // Open the way to the socket itself, so that only the daemon's own check stands.
    ASSERT_EQ(::chmod(scratch.path().c_str(), 0711), 0);
    ASSERT_EQ(::chmod(directory.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(directory.socketPath().c_str(), 0777), 0);

    // Built before the fork: the child must not allocate memory, since another thread may have
    // held the allocator's lock at that moment. Hello and query go out together, so a daemon that
    // listened to this peer would have something to answer.
    std::vector<std::uint8_t> request = driver::wire::encode(driver::wire::Hello{false});
    const auto status = driver::wire::encode(driver::wire::StatusQuery{1});
    request.insert(request.end(), status.begin(), status.end());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, directory.socketPath().c_str());

    const pid_t child = ::fork();
    // The group is changed first, because after setuid the process no longer has the right to
    // change it.
    if (child == 0) {
        // Only system calls here: the parent has other threads.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(3);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            ::_exit(4);
        // The daemon may hang up before the send. MSG_NOSIGNAL makes that an error instead of a
        // SIGPIPE that would kill the child, and it counts as the expected outcome.
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0)
            ::_exit(0); // closed already
        // End of stream and an error both mean closed unheard, exit code 0; a single byte received
        // means that the daemon answered, exit code 1.
        std::uint8_t answer[64];
        ::_exit(::recv(fd, answer, sizeof answer, 0) <= 0 ? 0 : 1);
    }
    int exit = -1;
    ASSERT_EQ(::waitpid(child, &exit, 0), child);
    // A child killed by a signal has no exit code to read, so that case must fail here first.
    ASSERT_TRUE(WIFEXITED(exit));
    EXPECT_EQ(WEXITSTATUS(exit), 0) << "3: no setuid, 4: no connect, 1: the daemon answered";

    // The client refuses a folder open to others, so the mode goes back first. Its connection then
    // shows that the daemon still serves its own user.
    ASSERT_EQ(::chmod(directory.path().c_str(), 0700), 0);
    connectClient(1);
}

// Puts the size of the body, not counting the size field itself, in front in four bytes: a body of
// 4 bytes becomes 8 bytes that start with 04 00 00 00 on a little-endian machine.
std::vector<std::uint8_t> frame(std::vector<std::uint8_t> body) {
    std::vector<std::uint8_t> bytes(4 + body.size());
    const auto size = static_cast<std::uint32_t>(body.size());
    std::memcpy(bytes.data(), &size, 4);
    std::copy(body.begin(), body.end(), bytes.begin() + 4);
    return bytes;
}

// `a` is taken by value, so the `hello` that several cases share stays as it is.
std::vector<std::uint8_t> concat(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A method call whose input is one byte over the wire's limit.
std::vector<std::uint8_t> oversizedCall() {
    // Encodes a call without data, whose last four bytes are the data's length, 0. With the
    // frame's size removed, that length is raised to kMaxData + 1 and as many zero bytes are
    // added; frame() then puts a matching size in front. The lengths agree with the bytes sent, so
    // the stream is not refused for being cut short.
    auto body = driver::wire::encode(driver::wire::CallMethod{1, 1, 0, 260, {}});
    body.erase(body.begin(), body.begin() + 4);
    const auto size = static_cast<std::uint32_t>(driver::wire::kMaxData + 1);
    std::memcpy(body.data() + body.size() - 4, &size, 4);
    body.resize(body.size() + size);
    return frame(body);
}

TEST_F(SocketBackend, MalformedStreamsDropOnlyTheirSender) {
    startDaemon();
    const auto device = driver().plugNew(layoutBDevice());
    connectClient(1);
    const ConnectionId connection = open(client->services().front().id);

    namespace wire = driver::wire;
    const auto hello = wire::encode(wire::Hello{false});
    auto badMagic = hello;
    badMagic[5] ^= 0xFF;
    auto badBoolean = hello;
    badBoolean.back() = 2;
    const std::vector<std::uint8_t> tooLarge{0x01, 0x00, 0x10, 0x00}; // 1 MiB announced
    const struct {
        const char* what;
        std::vector<std::uint8_t> stream;
    } cases[] = {
        {"announced size over the limit", tooLarge},
        {"empty frame", frame({})},
        {"unknown type", concat(hello, frame({0x30, 1, 2, 3}))},
        {"request before the hello", wire::encode(wire::StatusQuery{1})},
        {"wrong magic", badMagic},
        {"boolean neither 0 nor 1", badBoolean},
        {"second hello", concat(hello, hello)},
        {"field cut short", concat(hello, frame({0x02, 1, 0, 0, 0, 7}))},
        {"bytes after the fields", concat(hello, frame({0x0C, 1, 0, 0, 0, 9}))},
        {"text with a control character",
         concat(hello,
                frame({0x05, 1, 0, 0, 0, 0x00, 0x77, 4, 0, '1', '\n', '0', '0', 'A', 0, 0, 0, 2}))},
        {"data over its limit", concat(hello, oversizedCall())},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        std::string error;
        const UnixSocket raw = UnixSocket::connectTo(directory.socketPath(), error);
        ASSERT_TRUE(raw.isOpen()) << error;
        raw.sendAll(each.stream);
        EXPECT_TRUE(closedByDaemon(raw)) << each.what;
    }

    // The well-behaved client and the device carry on as before.
    EXPECT_TRUE(client->connected());
    EXPECT_EQ(call(*client, connection, emulator_test::commandRecord(22)).status, kStatusSuccess);
    const auto status = driver().status(device);
    EXPECT_TRUE(status->plugged);
    EXPECT_TRUE(status->faults.empty());
    EXPECT_TRUE(events.events().empty());
}

} // namespace
} // namespace daemon_test

namespace daemon_test {
namespace {

TEST(SocketDriverClient, ADaemonThatStopsAnsweringIsTakenForDeadAfterTheTimeout) {
    const ScratchDirectory scratch;
    const SocketDirectory directory(scratch.path() / "rk7700-emu");
    ASSERT_FALSE(directory.create());
    std::string error;
    const UnixSocket listener = UnixSocket::listenAt(directory.socketPath(), error);
    ASSERT_TRUE(listener.isOpen()) << error;

    RecordingEvents events;
    SocketDriverClient client(directory, 20ms, 200ms);
    client.subscribe(&events);
    // A daemon that greets the client with one service and then never answers again.
    UnixSocket peer;
    ASSERT_TRUE(eventually([&] { return (peer = listener.accept()).isOpen(); }));
    const driver::wire::DaemonMessage present =
        driver::wire::ServicesPresent{{{1, "KWKernelDeviceHalvenRK7700", "RKEMU00001", 1}}};
    ASSERT_TRUE(peer.sendAll(driver::wire::encode(present)));
    ASSERT_TRUE(events.waitForCount(1));

    ConnectionId connection = 0;
    EXPECT_EQ(client.openConnection(client.services().at(0).id, 2, connection),
              kStatusNotResponding);
    ASSERT_TRUE(events.waitForCount(2));
    EXPECT_EQ(events.events()[1].kind, Event::Kind::terminated);
    EXPECT_TRUE(client.services().empty());
    client.subscribe(nullptr);
}

} // namespace
} // namespace daemon_test
