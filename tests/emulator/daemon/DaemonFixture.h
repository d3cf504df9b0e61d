#pragma once

#include "emulator/daemon/EmulatorDaemon.h"
#include "platform/iokit/socket/SocketDriverClient.h"
#include "platform/posix/PollSet.h"
#include "platform/posix/SocketDirectory.h"
#include "platform/posix/UnixSocket.h"
#include "tests/emulator/DriverFixture.h"
#include "tests/support/Eventually.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>

namespace daemon_test {

using namespace std::chrono_literals;
using emulator_test::RecordingEvents;
using platform::iokit::SocketDriverClient;
using platform::posix::SocketDirectory;
using test_support::eventually;

// A fresh folder under /tmp for one test, removed with everything in it afterwards.
class ScratchDirectory {
public:
    ScratchDirectory() {
        std::string pattern = "/tmp/rk7700-emu-test-XXXXXX";
        // mkdtemp writes the chosen name over the six X characters, so it needs the writable
        // buffer of `pattern`, which holds the real path afterwards.
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~ScratchDirectory() {
        std::error_code ignored;
        // Tests change folder modes; the owner needs full rights back before remove_all can list
        // and empty the folder. Errors are swallowed, because an exception leaving a destructor
        // would end the process.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Whether the daemon closed `socket` within `limit`, reading whatever it sent before.
inline bool closedByDaemon(const platform::posix::UnixSocket& socket,
                           std::chrono::milliseconds limit = test_support::kEventuallyLimit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::array<std::uint8_t, 4096> chunk;
    while (std::chrono::steady_clock::now() < deadline) {
        platform::posix::PollSet set;
        set.add(socket.fd(), true, false);
        if (!set.wait(100ms))
            continue;
        bool wouldBlock = false;
        const auto received = socket.receive(chunk, wouldBlock);
        if (!received || *received == 0)
            return true;
    }
    return false;
}

// A daemon on a thread of the test, serving in a scratch folder, and clients of it.
class DaemonFixture : public ::testing::Test {
protected:
    ~DaemonFixture() override { stopDaemon(); }

    void startDaemon(emulator::daemon::EmulatorDaemon::Options options = {}) {
        daemon_ = std::make_unique<emulator::daemon::EmulatorDaemon>(directory, options);
        const auto error = daemon_->open();
        ASSERT_FALSE(error) << *error;
        thread_ = std::thread([daemon = daemon_.get()] { daemon->run(); });
    }
    void stopDaemon() {
        if (!daemon_)
            return;
        // The order matters: run() uses the daemon until the join returns, so the reset must come
        // last.
        daemon_->stop();
        thread_.join();
        daemon_.reset();
    }
    emulator::daemon::EmulatorDaemon& daemon() { return *daemon_; }
    emulator::EmulatedDriver& driver() { return daemon_->driver(); }

    // A client that retries quickly, so that tests need not wait long for it, and gives the
    // daemon as long for its services and each answer as a test waits for anything: a daemon
    // slowed by a loaded machine is not taken for dead.
    std::unique_ptr<SocketDriverClient> makeClient() {
        return std::make_unique<SocketDriverClient>(directory, 20ms,
                                                    test_support::kEventuallyLimit);
    }

    // Declared before `directory`, whose initializer reads the path, and destroyed after it.
    ScratchDirectory scratch;
    SocketDirectory directory{scratch.path() / "rk7700-emu"};

private:
    std::unique_ptr<emulator::daemon::EmulatorDaemon> daemon_;
    std::thread thread_;
};

} // namespace daemon_test
