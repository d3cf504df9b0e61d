#pragma once

#include "driver/wire/ClientMessage.h"
#include "driver/wire/DaemonMessage.h"
#include "platform/posix/SocketDirectory.h"

#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace emulator::daemon {

// The command line of rk7700-emu: `serve` runs the emulated driver in the foreground; the other
// subcommands are requests to a running one.

struct ServeCommand {
    bool demo = false;
    bool operator==(const ServeCommand&) const = default;
};
struct HelpCommand {
    bool operator==(const HelpCommand&) const = default;
};
struct VersionCommand {
    bool operator==(const VersionCommand&) const = default;
};
struct ControlCommand {
    enum class Output { nothing, device, status };
    driver::wire::ClientMessage request;
    Output output = Output::nothing;
    bool operator==(const ControlCommand&) const = default;
};
using Command = std::variant<ServeCommand, HelpCommand, VersionCommand, ControlCommand>;

// The command, or why the arguments (after the program's name) make none.
struct ParsedCommandLine {
    std::optional<Command> command;
    std::string error;
};
[[nodiscard]] ParsedCommandLine parseCommandLine(std::span<const std::string_view> arguments);

[[nodiscard]] std::string_view usageText();

// One line of `status`, in columns: id, plugged or not, model, running firmware and letter, port,
// serial number, faults.
[[nodiscard]] std::string statusLine(const driver::wire::DeviceEntry& device);

// Runs the command line against the daemon at `directory`: the exit status, 0 on success, 1 when
// the daemon is missing or refuses, 2 for a usage error.
int runCommandLine(std::span<const std::string_view> arguments,
                   const platform::posix::SocketDirectory& directory, std::ostream& out,
                   std::ostream& err);

} // namespace emulator::daemon
