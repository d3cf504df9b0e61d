#include "emulator/daemon/ControlClient.h"

#include "driver/wire/FrameReader.h"
#include "platform/posix/PollSet.h"

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

namespace emulator::daemon {

using platform::posix::PollSet;
using platform::posix::UnixSocket;

namespace {

std::string noDaemon(const platform::posix::SocketDirectory& directory) {
    return "no emulated driver is running at " + directory.socketPath().string() +
           " (start one with: rk7700-emu serve)";
}

// Why the daemon's folder cannot be used, or nothing: missing, out of this user's reach, or
// one that others could control.
std::string reachDaemon(const platform::posix::SocketDirectory& directory) {
    // symlink_status does not follow a link at the end of the path, so a link standing in for the
    // folder is seen as a link.
    std::error_code error;
    const auto folder = std::filesystem::symlink_status(directory.path(), error);
    // Tested before the error code, because a missing folder may set both, and it deserves the
    // hint on how to start a daemon.
    if (folder.type() == std::filesystem::file_type::not_found)
        return noDaemon(directory);
    if (error)
        return (error == std::errc::permission_denied ? "permission refused: cannot reach "
                                                      : "cannot reach ") +
               directory.path().string() + ": " + error.message();
    // An empty string means the folder is usable; connect goes on only then.
    return directory.check().value_or("");
}

} // namespace

std::optional<ControlClient>
ControlClient::connect(const platform::posix::SocketDirectory& directory, std::string& error) {
    error = reachDaemon(directory);
    if (!error.empty())
        return std::nullopt;
    const std::string where = directory.socketPath().string();
    int reason = 0;
    UnixSocket socket = UnixSocket::connectTo(directory.socketPath(), error, &reason);
    if (!socket.isOpen()) {
        if (reason == ENOENT || reason == ECONNREFUSED)
            error = noDaemon(directory);
        else if (reason == EACCES || reason == EPERM)
            error = "permission refused: this user may not connect to " + where;
        return std::nullopt;
    }
    const auto peer = socket.peerUser();
    if (peer != ::getuid()) {
        error = "the emulated driver at " + where + " is a daemon of another user" +
                (peer ? " (uid " + std::to_string(*peer) + ")" : std::string()) +
                ": it serves only its own";
        return std::nullopt;
    }
    socket.setSendTimeout(kTimeout);
    ControlClient client(std::move(socket));
    if (!client.socket_.sendAll(driver::wire::encode(driver::wire::Hello{false}))) {
        // A daemon that refused this client may have closed before the hello reached it: its
        // reason is still there to read.
        Answer none;
        if (client.collect(none, error))
            error = "the emulated driver closed the connection";
        return std::nullopt;
    }
    return client;
}

std::optional<ControlClient::Answer> ControlClient::ask(driver::wire::ClientMessage request,
                                                        std::string& error) {
    const std::uint32_t number = nextRequest_++;
    std::visit(
        [&](auto& message) {
            if constexpr (requires { message.request; })
                message.request = number;
        },
        request);
    // A daemon that refused this client has closed the connection, but its reason may still be
    // there to read.
    const bool sent = socket_.sendAll(driver::wire::encode(request));
    Answer answer;
    if (!collect(answer, error))
        return std::nullopt;
    if (!sent) {
        error = "the emulated driver closed the connection";
        return std::nullopt;
    }
    return answer;
}

bool ControlClient::collect(Answer& answer, std::string& error) {
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    driver::wire::FrameReader frames;
    std::vector<std::uint8_t> chunk(16 * 1024);
    std::vector<std::uint8_t> body;
    for (;;) {
        for (;;) {
            const auto result = frames.next(body);
            if (result == driver::wire::FrameReader::Result::needMore)
                break;
            const auto message = result == driver::wire::FrameReader::Result::frame
                                     ? driver::wire::decodeDaemonMessage(body)
                                     : std::nullopt;
            if (const auto* entry =
                    message ? std::get_if<driver::wire::DeviceEntry>(&*message) : nullptr) {
                answer.devices.push_back(*entry);
                continue;
            }
            if (const auto* done =
                    message ? std::get_if<driver::wire::ControlDone>(&*message) : nullptr) {
                answer.done = *done;
                return true;
            }
            if (const auto* refused =
                    message ? std::get_if<driver::wire::Refused>(&*message) : nullptr) {
                error = "the emulated driver refused the connection: " + refused->reason;
                return false;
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
