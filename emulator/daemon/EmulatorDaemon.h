#pragma once

#include "emulator/EmulatedDriver.h"
#include "emulator/daemon/ClientSession.h"
#include "emulator/daemon/DemoPerson.h"
#include "emulator/daemon/EventHub.h"
#include "emulator/daemon/LockFile.h"
#include "platform/WakeEvent.h"
#include "platform/posix/SocketDirectory.h"
#include "platform/posix/UnixSocket.h"

#include <atomic>
#include <chrono>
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
// Every client gets its turn: in each turn of the loop a client is answered for at most
// kMessagesPerTurn messages or kTurnSlice, whichever ends first, and one that has kAnswerBacklog
// bytes of answers unread is not answered further until it reads. So a client that floods the
// daemon, or reads slowly, only slows itself, and a stop request is seen within a turn.
//
// A client that sends what is not well-formed, lets its events pile up unread (Outbox::kLimit),
// has not said Hello within kHelloTimeout or has hung up is dropped (with the requests it left
// unhandled: nobody would read their answers); the others and the devices are not touched.
// When kMaxClients are connected, a newcomer takes the place of the client heard from least
// recently that is not subscribed to events (the updaters are); failing that, of the one heard
// from least recently among those of the process that holds the most places, if it holds more
// than one (an updater holds one), so that idle connections, subscribed or not, never keep the
// command line or an updater out. Only when every place is held by a subscriber of a process of
// its own is the newcomer refused, with a Refused message that says so.
class EmulatorDaemon {
public:
    struct Options {
        // Act as the person at the desk (DemoPerson).
        bool demo = false;
    };
    // Fewer when the process may not open that many descriptors.
    static constexpr std::size_t kMaxClients = 256;
    static constexpr std::chrono::milliseconds kHelloTimeout{3000};
    static constexpr std::size_t kMessagesPerTurn = 32;
    static constexpr std::chrono::microseconds kTurnSlice{250};
    static constexpr std::size_t kAnswerBacklog = 256 * 1024;
    // Connections taken from the listening socket in one turn.
    static constexpr std::size_t kAcceptsPerTurn = 64;

    EmulatorDaemon(platform::posix::SocketDirectory directory, Options options);
    ~EmulatorDaemon();
    EmulatorDaemon(const EmulatorDaemon&) = delete;
    EmulatorDaemon& operator=(const EmulatorDaemon&) = delete;

    // Makes the folder, takes the one-daemon lock, replaces a stale socket and listens. The
    // reason it cannot serve, or nothing.
    [[nodiscard]] std::optional<std::string> open();
    // Serves until `stop` is called or `stopFd` (when not -1) becomes readable. The socket and
    // the lock file are removed when the daemon is destroyed.
    void run(int stopFd = -1);
    // Any thread.
    void stop();

    [[nodiscard]] EmulatedDriver& driver() { return driver_; }
    [[nodiscard]] const platform::posix::SocketDirectory& directory() const { return directory_; }
    [[nodiscard]] std::size_t maxClients() const { return maxClients_; }

private:
    using Clock = std::chrono::steady_clock;
    struct Client {
        platform::posix::UnixSocket socket;
        std::unique_ptr<ClientSession> session;
        std::vector<std::uint8_t> sending;
        std::size_t sent = 0;
        // The process that connected (SO_PEERCRED), whose places are counted together.
        std::optional<std::int32_t> process;
        Clock::time_point accepted;
        Clock::time_point lastHeard;
        // Its turn ended before its messages did.
        bool moreToAnswer = false;

        [[nodiscard]] std::size_t unsent() const;
        [[nodiscard]] bool wantsInput() const;
        [[nodiscard]] bool readyToAnswer() const;
    };

    [[nodiscard]] std::optional<std::chrono::milliseconds> waitLimit(Clock::time_point now) const;
    [[nodiscard]] bool stopRequested(int stopFd) const;
    bool serve(Client& client, bool readable, Clock::time_point now);
    void acceptClients(Clock::time_point now);
    bool makeRoom(Clock::time_point now);
    void refuse(const platform::posix::UnixSocket& socket) const;
    bool readFrom(Client& client, Clock::time_point now);
    bool answer(Client& client);
    bool writeTo(Client& client);

    const platform::posix::SocketDirectory directory_;
    EmulatedDriver driver_;
    platform::WakeEvent wake_;
    EventHub hub_;
    std::unique_ptr<DemoPerson> demo_;
    std::atomic<bool> stopping_{false};
    LockFile lock_;
    platform::posix::UnixSocket listener_;
    const std::size_t maxClients_;
    std::vector<std::unique_ptr<Client>> clients_;
    // What one read takes from a client.
    static constexpr std::size_t kReadChunk = 64 * 1024;
    std::vector<std::uint8_t> chunk_;
};

} // namespace emulator::daemon
