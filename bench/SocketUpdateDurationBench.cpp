// The duration of a successful update over the socket driver backend, as the updater executables
// run it: from the 'flsh' command to the success message, against its floor (the procedure's
// fixed delays, the publication pause and the emulated device's re-plug delay). The emulated
// driver daemon serves on a thread of this program, in a scratch folder, and every request of
// the update crosses its Unix domain socket; the updater runs with the headless front end. Each
// repetition is one whole update (about 10 s); the median of five is the figure.
//
// Beside it, the round trip of one command over the socket backend, against its peer: a bare
// round trip of a message of the same size over a Unix domain socket to an echoing thread. Each
// is measured back to back and after the idle pause that precedes the update's commands (10 ms),
// when the threads on the way have to be woken.

#include "bench/TimedUpdate.h"
#include "driver/wire/WireLimits.h"
#include "emulator/DispatchRecord.h"
#include "emulator/daemon/EmulatorDaemon.h"
#include "platform/iokit/socket/SocketDriverClient.h"
#include "platform/posix/PollSet.h"
#include "platform/posix/SocketDirectory.h"
#include "platform/posix/UnixSocket.h"

#include <array>
#include <atomic>
#include <benchmark/benchmark.h>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

namespace {

// The daemon in a fresh folder under /tmp that the updater's socket backend finds as its
// standard place (XDG_RUNTIME_DIR), served on a thread until the program ends.
class ScratchDaemon {
public:
    ScratchDaemon() : runtime_(makeScratchFolder()), daemon_(directory(), {}) {
        if (const auto error = daemon_.open())
            throw std::runtime_error("the emulated driver cannot serve: " + *error);
        thread_ = std::thread([this] { daemon_.run(); });
    }
    ~ScratchDaemon() {
        daemon_.stop();
        thread_.join();
        std::error_code ignored;
        std::filesystem::remove_all(runtime_, ignored);
    }
    ScratchDaemon(const ScratchDaemon&) = delete;
    ScratchDaemon& operator=(const ScratchDaemon&) = delete;

    emulator::EmulatedDriver& driver() { return daemon_.driver(); }

private:
    // Before the daemon and the updater's backend exist: both find the folder through it.
    static std::filesystem::path makeScratchFolder() {
        std::string pattern = "/tmp/rk-bench-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr || ::setenv("XDG_RUNTIME_DIR", pattern.c_str(), 1))
            throw std::runtime_error("cannot make a scratch runtime folder");
        return pattern;
    }
    static platform::posix::SocketDirectory directory() {
        return platform::posix::SocketDirectory::standard(driver::wire::kDaemonFolderName);
    }

    std::filesystem::path runtime_;
    emulator::daemon::EmulatorDaemon daemon_;
    std::thread thread_;
};

ScratchDaemon& scratchDaemon() {
    static ScratchDaemon daemon;
    return daemon;
}

void BM_SuccessfulUpdateOverSocket(benchmark::State& state) {
    bench::measureUpdates(state, scratchDaemon().driver());
}

BENCHMARK(BM_SuccessfulUpdateOverSocket)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5);

using Record = std::array<std::uint8_t, emulator::kDispatchRecordSize>;
using Clock = std::chrono::steady_clock;

// Times `trip` in every iteration, after the pause that the benchmark's argument gives.
template <class Trip>
void timeTrips(benchmark::State& state, Trip trip) {
    const std::chrono::milliseconds pause(state.range(0));
    for (auto _ : state) {
        if (pause.count() != 0)
            std::this_thread::sleep_for(pause);
        const auto start = Clock::now();
        if (!trip()) {
            state.SkipWithError("a round trip failed");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
}
// A command that only reads the device's state.
constexpr std::uint8_t kQueryCommand = 23;

void BM_CommandRoundTripOverSocket(benchmark::State& state) {
    auto& daemon = scratchDaemon();
    const emulator::DeviceId device = daemon.driver().plugNew(emulator::DeviceConfig{});
    {
        platform::iokit::SocketDriverClient client(
            platform::posix::SocketDirectory::standard(driver::wire::kDaemonFolderName));
        const auto services = client.services();
        driver::ConnectionId connection = 0;
        if (services.empty() ||
            client.openConnection(services.front().id, emulator::EmulatedDriver::kConnectionType,
                                  connection) != driver::kStatusSuccess) {
            state.SkipWithError("no connection to the emulated device");
            return;
        }
        Record record{kQueryCommand};
        timeTrips(state, [&] {
            std::size_t size = record.size();
            record[0] = kQueryCommand;
            return client.callStructureMethod(connection, emulator::EmulatedDriver::kMethodSelector,
                                              record.data(), record.size(), record.data(),
                                              &size) == driver::kStatusSuccess;
        });
        client.closeConnection(connection);
    }
    daemon.driver().unplug(device);
}

// Echoes what it receives on the one connection it accepts, until that ends.
class EchoPeer {
public:
    explicit EchoPeer(const std::filesystem::path& path) {
        std::string error;
        listener_ = platform::posix::UnixSocket::listenAt(path, error);
        if (!listener_.isOpen())
            throw std::runtime_error("cannot listen for the echo peer: " + error);
        thread_ = std::thread([this] { echo(); });
    }
    ~EchoPeer() { thread_.join(); }
    EchoPeer(const EchoPeer&) = delete;
    EchoPeer& operator=(const EchoPeer&) = delete;

private:
    void echo() const {
        const platform::posix::UnixSocket peer = waitForConnection();
        std::array<std::uint8_t, 4096> bytes{};
        for (;;) {
            platform::posix::PollSet set;
            set.add(peer.fd(), true, false);
            set.wait(std::nullopt);
            bool wouldBlock = false;
            const auto received = peer.receive(bytes, wouldBlock);
            if (!received && wouldBlock)
                continue;
            if (!received || *received == 0 || !peer.sendAll(std::span(bytes).first(*received)))
                return;
        }
    }
    [[nodiscard]] platform::posix::UnixSocket waitForConnection() const {
        platform::posix::PollSet set;
        set.add(listener_.fd(), true, false);
        set.wait(std::nullopt);
        return listener_.accept();
    }

    platform::posix::UnixSocket listener_;
    std::thread thread_;
};

// The same bytes a command's request carries, there and back, with nothing else on the way.
void BM_BareUnixSocketRoundTrip(benchmark::State& state) {
    const auto path =
        platform::posix::SocketDirectory::standard(driver::wire::kDaemonFolderName).path() /
        "echo-peer";
    std::filesystem::remove(path);
    const EchoPeer peer(path);
    std::string error;
    const auto socket = platform::posix::UnixSocket::connectTo(path, error);
    if (!socket.isOpen()) {
        state.SkipWithError(error.c_str());
        return;
    }
    Record record{kQueryCommand};
    timeTrips(state, [&] {
        if (!socket.sendAll(record))
            return false;
        bool wouldBlock = false;
        for (std::size_t got = 0; got < record.size();) {
            const auto received = socket.receive(std::span(record).subspan(got), wouldBlock);
            if (!received || *received == 0)
                return false;
            got += *received;
        }
        return true;
    });
    socket.shutdown();
}

// Back to back, and after the pause, fewer of them.
void roundTrips(benchmark::internal::Benchmark* bench) {
    bench->UseManualTime()->Unit(benchmark::kMicrosecond)->Repetitions(5);
}
BENCHMARK(BM_CommandRoundTripOverSocket)->Apply(roundTrips)->Arg(0)->Iterations(20000);
BENCHMARK(BM_BareUnixSocketRoundTrip)->Apply(roundTrips)->Arg(0)->Iterations(20000);
BENCHMARK(BM_CommandRoundTripOverSocket)->Apply(roundTrips)->Arg(10)->Iterations(200);
BENCHMARK(BM_BareUnixSocketRoundTrip)->Apply(roundTrips)->Arg(10)->Iterations(200);

} // namespace

BENCHMARK_MAIN();
