#pragma once

#include "emulator/EmulatedDriver.h"
#include "emulator/daemon/ClientSession.h"
#include "emulator/daemon/DemoPerson.h"
#include "emulator/daemon/EventHub.h"
#include "emulator/daemon/LockFile.h"
#include "platform/WakeEvent.h"
#include "platform/iokit/socket/SocketDirectory.h"
#include "platform/iokit/socket/UnixSocket.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace emulator::daemon {

// The emulated driver as a daemon: one EmulatedDriver, served on the Unix domain socket of a
// private folder to clients of the daemon's own user. One thread, the caller of `run`, accepts,
// reads, answers and sends; the driver's events reach it through the EventHub.
//
// A client that sends what is not well-formed, or lets its answers pile up unread, is dropped;
// the others and the devices are not touched.
class EmulatorDaemon {
public:
    struct Options {
        // Act as the person at the desk (DemoPerson).
        bool demo = false;
    };
    static constexpr std::size_t kMaxClients = 64;

    EmulatorDaemon(platform::iokit::SocketDirectory directory, Options options);
    ~EmulatorDaemon();
    EmulatorDaemon(const EmulatorDaemon&) = delete;
    EmulatorDaemon& operator=(const EmulatorDaemon&) = delete;

    // Makes the folder, takes the one-daemon lock, replaces a stale socket and listens. The
    // reason it cannot serve, or nothing.
    [[nodiscard]] std::optional<std::string> open();
    // Serves until `stop` is called or `stopFd` (when not -1) becomes readable. The socket is
    // removed when the daemon is destroyed.
    void run(int stopFd = -1);
    // Any thread.
    void stop();

    [[nodiscard]] EmulatedDriver& driver() { return driver_; }
    [[nodiscard]] const platform::iokit::SocketDirectory& directory() const { return directory_; }

private:
    struct Client {
        platform::iokit::UnixSocket socket;
        std::unique_ptr<ClientSession> session;
        std::vector<std::uint8_t> sending;
        std::size_t sent = 0;
    };

    void acceptClients();
    bool readFrom(Client& client);
    bool writeTo(Client& client);

    const platform::iokit::SocketDirectory directory_;
    EmulatedDriver driver_;
    platform::WakeEvent wake_;
    EventHub hub_;
    std::unique_ptr<DemoPerson> demo_;
    std::atomic<bool> stopping_{false};
    LockFile lock_;
    platform::iokit::UnixSocket listener_;
    std::vector<std::unique_ptr<Client>> clients_;
    // What one read takes from a client.
    static constexpr std::size_t kReadChunk = 64 * 1024;
    std::vector<std::uint8_t> chunk_;
};

} // namespace emulator::daemon
