#pragma once

#include "driver/DriverBackend.h"
#include "driver/wire/DaemonMessage.h"
#include "driver/wire/FrameReader.h"
#include "platform/WakeEvent.h"
#include "platform/posix/SocketDirectory.h"
#include "platform/posix/UnixSocket.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace platform::iokit {

// The driver backend of the updater executables: a client of the emulated driver daemon over the
// Unix domain socket in `directory`.
//
// A daemon that is running when the client is made has published its services by the time the
// constructor returns (it waits for the first attempt to connect, at most `callTimeout`), as the
// services present at start. Its own reader thread connects, and while no daemon answers it tries
// again every
// `retryInterval`, asleep in between. Once a daemon has sent the services it has, they are
// published as one batch; when the connection is lost, every service it had published terminates
// in one batch, and the thread starts trying again. No daemon means no services.
//
// A daemon that cannot admit the client (every place it has is held) says why: the client keeps
// the reason for `reach` until a daemon admits it, and tries again.
//
// Events reach the subscriber from the reader thread, one at a time and in order. Calls may come
// from any other thread and are answered synchronously: at once with kStatusNotResponding while no
// daemon is connected, after at most `callTimeout` otherwise (a daemon that lets a call time out
// is taken for dead and its connection dropped). A waiting caller reads the socket itself, so that
// an answer wakes no thread but its caller. Services and connections get ids of this
// client's own, so that those of a daemon that restarted never meet the ones handed out before.
class SocketDriverClient final : public driver::DriverBackend {
public:
    static constexpr std::chrono::milliseconds kRetryInterval{300};
    static constexpr std::chrono::milliseconds kCallTimeout{3000};

    explicit SocketDriverClient(posix::SocketDirectory directory,
                                std::chrono::milliseconds retryInterval = kRetryInterval,
                                std::chrono::milliseconds callTimeout = kCallTimeout);
    ~SocketDriverClient() override;
    SocketDriverClient(const SocketDriverClient&) = delete;
    SocketDriverClient& operator=(const SocketDriverClient&) = delete;

    // DriverBackend. Once subscribe returns, the old subscriber is not called again. Calls made
    // from a handler, on the reader thread, fail at once: their answers would need that thread.
    void subscribe(driver::DriverEvents* events) override;
    std::vector<driver::PublishedService> services() override;
    // Answering once a daemon has sent its services; refused, with the daemon's reason, from
    // its refusal until one admits the client; not running otherwise.
    driver::DriverReach reach() override;
    driver::Status openConnection(driver::ServiceId service, std::uint32_t type,
                                  driver::ConnectionId& connection) override;
    void closeConnection(driver::ConnectionId connection) override;
    driver::Status callStructureMethod(driver::ConnectionId connection, std::uint32_t selector,
                                       const void* input, std::size_t inputSize, void* output,
                                       std::size_t* outputSize) override;

    // A daemon is connected and has sent its services.
    [[nodiscard]] bool connected() const;
    // The attempts to reach a daemon that have ended (refused, failed, or their connection lost),
    // so that a test can see retries go by.
    [[nodiscard]] std::uint64_t attemptsEnded() const { return attemptsEnded_; }

private:
    struct RemoteConnection {
        std::uint64_t session;
        std::uint64_t remote;
    };
    struct Pending {
        std::uint64_t session;
        std::optional<driver::wire::DaemonMessage> answer;
        // The messages handed to the reader thread before the answer came: the call returns
        // once they are delivered, as if the reader thread had read it.
        std::uint64_t after = 0;
    };
    // One connection to a daemon. Whoever holds its read role (`reading`) reads it: the reader
    // thread while no call waits, otherwise one of the callers, so that an answer wakes only the
    // thread that waits for it. Answers go straight to their callers; everything else is handed
    // to the reader thread in order, which delivers it as if it had read it itself.
    struct Link {
        explicit Link(posix::UnixSocket connected) : socket(std::move(connected)) {}
        const posix::UnixSocket socket;
        // The holder of the read role's alone.
        driver::wire::FrameReader frames;
        std::vector<std::uint8_t> chunk = std::vector<std::uint8_t>(16 * 1024);
        std::vector<std::uint8_t> body;
        // Under the client's mutex.
        bool reading = false;
        bool lost = false;
        // Calls sent or about to be, whose callers read the socket.
        std::size_t calls = 0;
        std::deque<driver::wire::DaemonMessage> handedOver;
        std::uint64_t handed = 0;
        std::uint64_t delivered = 0;
    };

    void run();
    void sleepBeforeRetry();
    void firstAttemptDone();
    std::shared_ptr<Link> connect();
    void converse(Link& link);
    bool watchSocket(Link& link);
    bool deliverHandedOver(Link& link);
    bool readSome(Link& link);
    void sort(Link& link, driver::wire::DaemonMessage& message);
    void linkLost(Link& link);
    bool handle(driver::wire::DaemonMessage& message);
    void servicesPresent(const std::vector<driver::wire::Service>& services);
    void published(const std::vector<driver::wire::Service>& services);
    void terminated(const std::vector<std::uint64_t>& services);
    void message(const driver::wire::ServiceMessage& sent);
    void lose();
    void readRefusal(Link& link);
    void noteRefusal(const std::string& reason);

    template <class Request>
    std::optional<driver::wire::DaemonMessage> request(Request message, driver::Status& failure);
    std::optional<driver::wire::DaemonMessage> await(Link& link, std::uint32_t request,
                                                     std::uint64_t session);
    enum class Lead { answered, over, late };
    Lead lead(Link& link, std::uint32_t request, std::chrono::steady_clock::time_point deadline);
    void callEnded(Link& link, std::uint32_t request);
    bool send(const posix::UnixSocket& socket, const std::vector<std::uint8_t>& frame);
    std::vector<driver::PublishedService> adopt(const std::vector<driver::wire::Service>& services);
    template <class Call>
    void deliver(Call&& call);
    [[nodiscard]] bool onReaderThread() const;

    const posix::SocketDirectory directory_;
    const std::chrono::milliseconds retryInterval_;
    const std::chrono::milliseconds callTimeout_;
    WakeEvent wake_;
    std::atomic<bool> stopping_{false};
    std::atomic<std::uint64_t> attemptsEnded_{0};

    // Held while a handler runs, so that a new subscription waits for it.
    std::recursive_mutex deliveryMutex_;
    driver::DriverEvents* events_ = nullptr;

    std::mutex writeMutex_;

    mutable std::mutex mutex_;
    std::condition_variable answeredCondition_;
    std::shared_ptr<Link> link_;
    bool ready_ = false;
    // Counts the connections that became ready; ids of an older one are stale.
    std::uint64_t session_ = 0;
    // The reader thread waits on the socket, not only for a wake-up.
    bool readerWatching_ = false;
    std::vector<driver::PublishedService> services_;
    std::unordered_map<std::uint64_t, driver::ServiceId> localService_;
    std::unordered_map<driver::ServiceId, std::uint64_t> remoteService_;
    std::unordered_map<driver::ConnectionId, RemoteConnection> connections_;
    std::unordered_map<std::uint32_t, Pending> pending_;
    bool firstAttemptDone_ = false;
    // The refusal told last, until a daemon admits the client.
    std::string refusal_;
    driver::ServiceId nextService_ = 1;
    driver::ConnectionId nextConnection_ = 1;
    std::uint32_t nextRequest_ = 1;

    // Last: it starts once everything above is in place.
    std::thread reader_;
};

} // namespace platform::iokit
