// The clients of scripts/bench-daemon.sh, run against an emulated driver daemon that serves where
// the command line looks for it ($XDG_RUNTIME_DIR/rk7700-emu):
//
//   daemon_load flood SECONDS
//       one client flooding the daemon for SECONDS: bursts of a Hello and 7000 status queries on
//       connections closed at once, and status queries and driver calls pipelined on devices
//       other than the first (the one being updated), every answer read
//   daemon_load calls COUNT
//       COUNT driver calls, pipelined, as fast as the daemon answers them
//   daemon_load latency SECONDS INTERVAL_MS
//       `rk7700-emu status` as the command line asks it, every INTERVAL_MS for SECONDS: the
//       median, 99th percentile and maximum time to its answer, in ms
//   daemon_load floor
//       the floor of a whole update, in ms (bench/TimedUpdate)
#include "bench/TimedUpdate.h"
#include "driver/wire/ClientMessage.h"
#include "driver/wire/DaemonMessage.h"
#include "driver/wire/FrameReader.h"
#include "driver/wire/WireLimits.h"
#include "emulator/daemon/ControlClient.h"
#include "platform/posix/SocketDirectory.h"
#include "platform/posix/UnixSocket.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;
namespace wire = driver::wire;
using platform::posix::SocketDirectory;
using platform::posix::UnixSocket;

// Small enough that a batch always fits the socket's buffers while the answers to the one
// before are read.
constexpr std::size_t kStatusBatch = 256;
// Also the step in which calls are counted, as a batch counts only once all its answers are in.
constexpr std::size_t kCallBatch = 128;
constexpr std::size_t kBurst = 7000;
constexpr std::uint32_t kConnectionType = 2;

// Adds one encoded frame at the end, so that many requests can go out in a single send.
void append(Bytes& bytes, const wire::ClientMessage& message) {
    const Bytes frame = wire::encode(message);
    bytes.insert(bytes.end(), frame.begin(), frame.end());
}

// Numbers the queries from 0. A batch is sent again unchanged, so the numbers repeat; exchange
// counts answers and does not match them to requests.
Bytes statusQueries(std::size_t count) {
    Bytes bytes;
    for (std::size_t i = 0; i < count; ++i)
        append(bytes, wire::StatusQuery{static_cast<std::uint32_t>(i)});
    return bytes;
}

// Calls of the identity and version commands (22 to 24), spread over `connections`.
Bytes calls(const std::vector<std::uint64_t>& connections, std::size_t count) {
    Bytes bytes;
    // The remainder cycles through the commands 22, 23, 24, 22 and so on, and likewise through the
    // connections. These must not be empty, or the remainder would divide by zero; both callers
    // check first.
    for (std::size_t i = 0; i < count; ++i) {
        std::array<std::uint8_t, 260> record{};
        const auto command = static_cast<std::uint32_t>(22 + i % 3);
        // The command fills the first four bytes of the record, in the machine's own byte order;
        // the rest stays zero.
        std::memcpy(record.data(), &command, sizeof command);
        append(bytes,
               wire::CallMethod{static_cast<std::uint32_t>(i), connections[i % connections.size()],
                                0, 260, Bytes(record.begin(), record.end())});
    }
    return bytes;
}

// A subscribed client that sends its requests in batches and reads every answer.
class Pipeline {
public:
    // Connects, subscribes and reads on to the first list of services, skipping other messages. On
    // failure the list stays empty, so connectToAllButFirst then returns no connections and its
    // callers make no calls.
    explicit Pipeline(const SocketDirectory& directory) {
        std::string error;
        socket_ = UnixSocket::connectTo(directory.socketPath(), error);
        Bytes hello;
        append(hello, wire::Hello{true});
        if (socket_.isOpen() && socket_.sendAll(hello))
            while (const auto message = next())
                if (const auto* present = std::get_if<wire::ServicesPresent>(&*message)) {
                    services_ = present->services;
                    break;
                }
    }

    [[nodiscard]] const std::vector<wire::Service>& services() const { return services_; }

    // Connections to every service but the first; none when the daemon is gone.
    std::vector<std::uint64_t> connectToAllButFirst() {
        std::vector<std::uint64_t> connections;
        // Starts at 1 to leave the first device alone; with a single device the result is empty.
        for (std::size_t i = 1; i < services_.size(); ++i) {
            Bytes request;
            append(request, wire::OpenConnection{0, services_[i].id, kConnectionType});
            if (!socket_.sendAll(request))
                return {};
            // Waits for each connection before asking for the next, passing over other messages
            // that arrive in between.
            while (const auto message = next())
                if (const auto* opened = std::get_if<wire::ConnectionOpened>(&*message)) {
                    connections.push_back(opened->connection);
                    break;
                }
        }
        return connections;
    }

    // Sends `batch` and reads until `answers` answers have come; false when the daemon is gone.
    bool exchange(const Bytes& batch, std::size_t answers) {
        if (!socket_.sendAll(batch))
            return false;
        while (answers != 0) {
            const auto message = next();
            if (!message)
                return false;
            // Only these two kinds answer a request here. Other messages, such as news of the
            // services, are read but not counted.
            if (std::holds_alternative<wire::ControlDone>(*message) ||
                std::holds_alternative<wire::MethodAnswered>(*message))
                --answers;
        }
        return true;
    }

private:
    // Blocks until a whole frame is there, and gives nothing once the connection has failed or
    // closed.
    std::optional<wire::DaemonMessage> next() {
        Bytes body;
        // Frames already buffered are used up before the socket is read again, since one read may
        // bring several frames or only part of one.
        while (frames_.next(body) != wire::FrameReader::Result::frame) {
            bool wouldBlock = false;
            const auto received = socket_.receive(chunk_, wouldBlock);
            if (!received || *received == 0)
                return std::nullopt;
            // Only the bytes just received; the rest of the chunk is left from earlier reads.
            frames_.append(std::span(chunk_.data(), *received));
        }
        return wire::decodeDaemonMessage(body);
    }

    UnixSocket socket_;
    wire::FrameReader frames_;
    Bytes chunk_ = Bytes(64 * 1024);
    std::vector<wire::Service> services_;
};

// Accepts a whole positive number and nothing else: "12" gives 12, while "", "0", "-3", "5s" and a
// value too large for long give none.
std::optional<long> number(std::string_view text) {
    long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value <= 0)
        return std::nullopt;
    return value;
}

// Runs three loads side by side, each on connections of its own: bursts, status queries and driver
// calls. The time is checked between batches, so each may run over by the batch it has begun.
int flood(const SocketDirectory& directory, Clock::duration length) {
    const auto until = Clock::now() + length;
    std::atomic<std::size_t> bursts{0};
    std::atomic<std::size_t> statusAnswers{0};
    std::atomic<std::size_t> callAnswers{0};
    std::thread burster([&] {
        // Built once, outside the loop, so that the time goes into sending: one Hello and then the
        // queries.
        Bytes burst;
        append(burst, wire::Hello{false});
        const Bytes queries = statusQueries(kBurst);
        burst.insert(burst.end(), queries.begin(), queries.end());
        while (Clock::now() < until) {
            std::string error;
            // Lives for one pass only, so the connection closes right after the send with no
            // answer read.
            const UnixSocket socket = UnixSocket::connectTo(directory.socketPath(), error);
            // Ends the bursts alone; the other two loads go on.
            if (!socket.isOpen() || !socket.sendAll(burst))
                return;
            ++bursts;
        }
    });
    std::thread status([&] {
        // Created inside the thread, so no Pipeline is shared between threads.
        Pipeline client(directory);
        const Bytes batch = statusQueries(kStatusBatch);
        while (Clock::now() < until && client.exchange(batch, kStatusBatch))
            statusAnswers += kStatusBatch;
    });
    Pipeline client(directory);
    const auto connections = client.connectToAllButFirst();
    // With no second device there is nothing to call; this part is skipped and its count stays 0.
    const Bytes batch = connections.empty() ? Bytes{} : calls(connections, kCallBatch);
    while (!connections.empty() && Clock::now() < until && client.exchange(batch, kCallBatch))
        callAnswers += kCallBatch;
    // Both threads use locals of this function by reference, so they must end before it returns
    // and before the totals are printed.
    burster.join();
    status.join();
    std::printf("flood: %zu bursts of %zu status queries, %zu status and %zu call answers read\n",
                bursts.load(), kBurst, statusAnswers.load(), callAnswers.load());
    return 0;
}

// Works in whole batches, so COUNT is rounded up: 300 makes three batches, 384 calls. The rate is
// worked out from the calls really answered.
int callMany(const SocketDirectory& directory, std::size_t count) {
    Pipeline client(directory);
    const auto connections = client.connectToAllButFirst();
    if (connections.empty()) {
        std::fprintf(stderr, "daemon_load: no device to call\n");
        return 1;
    }
    const Bytes batch = calls(connections, kCallBatch);
    // The clock starts after connecting and encoding, so only the exchange is timed.
    const auto start = Clock::now();
    std::size_t answered = 0;
    while (answered < count && client.exchange(batch, kCallBatch))
        answered += kCallBatch;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("calls: %zu in %.1f s (%.0f a second)\n", answered, seconds,
                static_cast<double>(answered) / seconds);
    // Falls short only when an exchange failed before enough answers had come.
    return answered >= count ? 0 : 1;
}

// Needs sorted, non-empty samples: with none, size() - 1 would wrap round. The position is cut to
// a whole number, without interpolation: for 200 samples a share of 0.99 gives 197.01, so index
// 197, and the median is index 99.
double percentile(std::vector<double> sorted, double share) {
    const auto at = static_cast<std::size_t>(share * static_cast<double>(sorted.size() - 1));
    return sorted[at];
}

int latency(const SocketDirectory& directory, Clock::duration length, Clock::duration interval) {
    std::vector<double> samples;
    std::size_t failures = 0;
    const auto until = Clock::now() + length;
    // The start times follow a fixed schedule and do not shift with the answers. After a slow
    // answer the overdue queries start at once, since sleep_until returns immediately for a time
    // already past.
    for (auto next = Clock::now(); next < until; next += interval) {
        std::this_thread::sleep_until(next);
        // Each sample includes making a new connection as well as the question and its answer.
        const auto start = Clock::now();
        std::string error;
        auto client = emulator::daemon::ControlClient::connect(directory, error);
        if (!client || !client->ask(wire::StatusQuery{}, error)) {
            // A failure is counted apart and adds no sample, so it does not distort the times.
            ++failures;
            std::fprintf(stderr, "daemon_load: status failed: %s\n", error.c_str());
            continue;
        }
        samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    // Without samples there is no percentile to take and back() would be undefined.
    if (samples.empty())
        return 1;
    std::sort(samples.begin(), samples.end());
    std::printf("status latency: median %.2f ms, p99 %.2f ms, max %.2f ms over %zu calls, %zu "
                "failed\n",
                percentile(samples, 0.5), percentile(samples, 0.99), samples.back(), samples.size(),
                failures);
    return failures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    const SocketDirectory directory = SocketDirectory::standard(driver::wire::kDaemonFolderName);
    // Parsed before the command is known. A missing or unusable number is empty, fails the
    // conditions below and so leads to the usage text.
    const auto first = arguments.size() > 1 ? number(arguments[1]) : std::nullopt;
    const auto second = arguments.size() > 2 ? number(arguments[2]) : std::nullopt;
    if (arguments.size() == 1 && arguments[0] == "floor") {
        // Uses a driver inside this process, not the daemon, and prints the bare number.
        const emulator::EmulatedDriver driver;
        std::printf("%lld\n",
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               bench::updateFloor(driver))
                                               .count()));
        return 0;
    }
    if (arguments.size() == 2 && arguments[0] == "flood" && first)
        return flood(directory, std::chrono::seconds(*first));
    if (arguments.size() == 2 && arguments[0] == "calls" && first)
        return callMany(directory, static_cast<std::size_t>(*first));
    if (arguments.size() == 3 && arguments[0] == "latency" && first && second)
        return latency(directory, std::chrono::seconds(*first), std::chrono::milliseconds(*second));
    std::fprintf(stderr, "usage: daemon_load flood SECONDS | calls COUNT | latency SECONDS "
                         "INTERVAL_MS | floor\n");
    // Reached for an unknown command, a wrong count of arguments or a number that was not
    // accepted.
    return 2;
}
