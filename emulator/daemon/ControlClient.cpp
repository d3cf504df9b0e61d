#include "emulator/daemon/ControlClient.h"

#include "emulator/wire/FrameReader.h"
#include "platform/iokit/socket/PollSet.h"

#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace emulator::daemon {

using platform::iokit::PollSet;
using platform::iokit::UnixSocket;

std::optional<ControlClient>
ControlClient::connect(const platform::iokit::SocketDirectory& directory, std::string& error) {
    const std::string noDaemon = "no emulated driver is running at " +
                                 directory.socketPath().string() +
                                 " (start one with: rk7700-emu serve)";
    std::error_code ignored;
    if (!std::filesystem::exists(std::filesystem::symlink_status(directory.path(), ignored))) {
        error = noDaemon;
        return std::nullopt;
    }
    if (auto refused = directory.check()) {
        error = *refused;
        return std::nullopt;
    }
    UnixSocket socket = UnixSocket::connectTo(directory.socketPath(), error);
    if (!socket.isOpen()) {
        error = noDaemon;
        return std::nullopt;
    }
    if (socket.peerUser() != ::getuid()) {
        error = "the process at " + directory.socketPath().string() + " belongs to another user";
        return std::nullopt;
    }
    socket.setSendTimeout(kTimeout);
    if (!socket.sendAll(wire::encode(wire::Hello{false}))) {
        error = "the emulated driver closed the connection";
        return std::nullopt;
    }
    return ControlClient(std::move(socket));
}

std::optional<ControlClient::Answer> ControlClient::ask(wire::ClientMessage request,
                                                        std::string& error) {
    const std::uint32_t number = nextRequest_++;
    std::visit(
        [&](auto& message) {
            if constexpr (requires { message.request; })
                message.request = number;
        },
        request);
    if (!socket_.sendAll(wire::encode(request))) {
        error = "the emulated driver closed the connection";
        return std::nullopt;
    }
    Answer answer;
    if (!collect(answer, error))
        return std::nullopt;
    return answer;
}

bool ControlClient::collect(Answer& answer, std::string& error) {
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    wire::FrameReader frames;
    std::vector<std::uint8_t> chunk(16 * 1024);
    std::vector<std::uint8_t> body;
    for (;;) {
        for (;;) {
            const auto result = frames.next(body);
            if (result == wire::FrameReader::Result::needMore)
                break;
            const auto message = result == wire::FrameReader::Result::frame
                                     ? wire::decodeDaemonMessage(body)
                                     : std::nullopt;
            if (const auto* entry = message ? std::get_if<wire::DeviceEntry>(&*message) : nullptr) {
                answer.devices.push_back(*entry);
                continue;
            }
            if (const auto* done = message ? std::get_if<wire::ControlDone>(&*message) : nullptr) {
                answer.done = *done;
                return true;
            }
            error = "the emulated driver sent an answer that is not understood";
            return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        PollSet set;
        set.add(socket_.fd(), true, false);
        if (left.count() <= 0 || !set.wait(left)) {
            error = "the emulated driver did not answer";
            return false;
        }
        bool wouldBlock = false;
        const auto received = socket_.receive(chunk, wouldBlock);
        if (!received || *received == 0) {
            error = "the emulated driver closed the connection";
            return false;
        }
        frames.append(std::span(chunk.data(), *received));
    }
}

} // namespace emulator::daemon
