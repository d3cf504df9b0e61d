#pragma once

#include "driver/wire/ClientMessage.h"
#include "driver/wire/DaemonMessage.h"
#include "platform/posix/SocketDirectory.h"
#include "platform/posix/UnixSocket.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace emulator::daemon {

// The control command line's connection to a running daemon: one request, one answer.
class ControlClient {
public:
    static constexpr std::chrono::milliseconds kTimeout{5000};

    struct Answer {
        driver::wire::ControlDone done;
        std::vector<driver::wire::DeviceEntry> devices;
    };

    // Nothing, with the reason in `error`, when no daemon of this user answers there.
    [[nodiscard]] static std::optional<ControlClient>
    connect(const platform::posix::SocketDirectory& directory, std::string& error);

    // Sends `request` (its request number is set here) and waits for its ControlDone.
    [[nodiscard]] std::optional<Answer> ask(driver::wire::ClientMessage request,
                                            std::string& error);

private:
    explicit ControlClient(platform::posix::UnixSocket socket) : socket_(std::move(socket)) {}
    bool collect(Answer& answer, std::string& error);

    platform::posix::UnixSocket socket_;
    std::uint32_t nextRequest_ = 1;
};

} // namespace emulator::daemon
