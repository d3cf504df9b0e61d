#pragma once

#include "driver/wire/ClientMessage.h"
#include "driver/wire/DaemonMessage.h"
#include "driver/wire/FrameReader.h"
#include "platform/posix/SocketDirectory.h"
#include "platform/posix/UnixSocket.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace daemon_test {

// Clients that abuse the daemon, each on a thread and connection of its own, until the object
// is destroyed; one whose connection fails makes a new one.
class Flood {
public:
    enum class Kind {
        // Hello and 7000 status queries in one write, the connection closed at once.
        burstsClosedAtOnce,
        // Status queries without end, no answer read.
        statusUnread,
        // Driver calls on a connection to service 1 without end, no answer read.
        callsUnread,
        // The same two, with every answer read as fast as it comes.
        statusRead,
        callsRead,
    };

    Flood(platform::posix::SocketDirectory directory, const std::vector<Kind>& kinds)
        : directory_(std::move(directory)) {
        for (const Kind kind : kinds)
            threads_.emplace_back([this, kind] { run(kind); });
    }
    ~Flood() {
        stopping_ = true;
        for (std::thread& thread : threads_)
            thread.join();
    }
    Flood(const Flood&) = delete;
    Flood& operator=(const Flood&) = delete;

    // Messages written so far, by all of them.
    [[nodiscard]] std::size_t sent() const { return sent_; }

private:
    static constexpr std::size_t kBurst = 7000;
    static constexpr std::size_t kChunk = 1000;

    static void append(std::vector<std::uint8_t>& bytes, const driver::wire::ClientMessage& m) {
        const auto frame = driver::wire::encode(m);
        bytes.insert(bytes.end(), frame.begin(), frame.end());
    }

    static std::vector<std::uint8_t> statusQueries(std::size_t count) {
        std::vector<std::uint8_t> bytes;
        for (std::size_t i = 0; i < count; ++i)
            append(bytes, driver::wire::StatusQuery{static_cast<std::uint32_t>(i)});
        return bytes;
    }

    static std::vector<std::uint8_t> calls(std::uint64_t connection) {
        std::array<std::uint8_t, 260> record{22};
        std::vector<std::uint8_t> bytes;
        for (std::size_t i = 0; i < kChunk; ++i)
            append(bytes, driver::wire::CallMethod{static_cast<std::uint32_t>(i),
                                                   connection,
                                                   0,
                                                   260,
                                                   {record.begin(), record.end()}});
        return bytes;
    }

    // The connection the daemon opened for a request to service 1; 0 when none came.
    static std::uint64_t openConnection(const platform::posix::UnixSocket& socket) {
        std::vector<std::uint8_t> request;
        append(request, driver::wire::OpenConnection{1, 1, 2});
        if (!socket.sendAll(request))
            return 0;
        driver::wire::FrameReader frames;
        std::vector<std::uint8_t> chunk(4096);
        std::vector<std::uint8_t> body;
        for (;;) {
            if (frames.next(body) == driver::wire::FrameReader::Result::frame) {
                const auto answer = driver::wire::decodeDaemonMessage(body);
                const auto* opened =
                    answer ? std::get_if<driver::wire::ConnectionOpened>(&*answer) : nullptr;
                return opened ? opened->connection : 0;
            }
            bool wouldBlock = false;
            const auto received = socket.receive(chunk, wouldBlock);
            if (!received || *received == 0)
                return 0;
            frames.append(std::span(chunk.data(), *received));
        }
    }

    void run(Kind kind) {
        using namespace std::chrono_literals;
        std::vector<std::uint8_t> hello;
        append(hello, driver::wire::Hello{false});
        const auto burst = statusQueries(kind == Kind::burstsClosedAtOnce ? kBurst : 0);
        while (!stopping_) {
            std::string error;
            const auto socket =
                platform::posix::UnixSocket::connectTo(directory_.socketPath(), error);
            if (!socket.isOpen()) {
                std::this_thread::sleep_for(10ms);
                continue;
            }
            // So that a send the daemon does not take returns to look at `stopping_`.
            socket.setSendTimeout(100ms);
            if (!socket.sendAll(hello))
                continue;
            if (kind == Kind::burstsClosedAtOnce) {
                if (socket.sendAll(burst))
                    sent_ += kBurst;
                continue;
            }
            const bool status = kind == Kind::statusUnread || kind == Kind::statusRead;
            const auto stream = status ? statusQueries(kChunk) : calls(openConnection(socket));
            std::thread reader;
            if (kind == Kind::statusRead || kind == Kind::callsRead)
                reader = std::thread([&socket] { drain(socket); });
            while (!stopping_ && socket.sendAll(stream))
                sent_ += kChunk;
            socket.shutdown();
            if (reader.joinable())
                reader.join();
        }
    }

    static void drain(const platform::posix::UnixSocket& socket) {
        std::vector<std::uint8_t> chunk(64 * 1024);
        bool wouldBlock = false;
        for (;;) {
            const auto received = socket.receive(chunk, wouldBlock);
            if (!received || *received == 0)
                return;
        }
    }

    const platform::posix::SocketDirectory directory_;
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> sent_{0};
    std::vector<std::thread> threads_;
};

} // namespace daemon_test
