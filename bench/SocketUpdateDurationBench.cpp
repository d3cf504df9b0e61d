// The duration of a successful update over the socket driver backend, as the updater executables
// run it: from the 'flsh' command to the success message, against its floor (the procedure's
// fixed delays, the publication pause and the emulated device's re-plug delay). The emulated
// driver daemon serves on a thread of this program, in a scratch folder, and every request of
// the update crosses its Unix domain socket; the updater runs with the headless front end. Each
// repetition is one whole update (about 10 s); the median of five is the figure.

#include "bench/TimedUpdate.h"
#include "emulator/daemon/EmulatorDaemon.h"
#include "platform/iokit/socket/SocketDirectory.h"

#include <benchmark/benchmark.h>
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
    static platform::iokit::SocketDirectory directory() {
        return platform::iokit::SocketDirectory::standard();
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

} // namespace

BENCHMARK_MAIN();
