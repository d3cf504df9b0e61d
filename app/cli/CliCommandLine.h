#pragma once

#include <cstdio>
#include <span>
#include <variant>

// The exit statuses of rk7700-updater-cli.
enum CliExit : int {
    kExitDone = 0,            // updated and confirmed, or nothing to do
    kExitFailedUnchanged = 1, // not updated: the device keeps its old firmware
    kExitUsage = 2,
    kExitFailedChanged = 3, // failed after the commit: the device may run other firmware
    kExitNoDevice = 4,      // no device, or the image does not apply to any
    kExitAnotherUpdater = 5,
};

// What the command line asks for.
struct CliRequest {
    enum class Command { list, update, history };
    Command command = Command::list;
    bool yes = false;     // update without asking
    bool force = false;   // update a device that already runs the image's version, or a newer one
    bool noWait = false;  // end without waiting for the person to unplug the device
    bool json = false;    // JSON lines instead of text
    bool verbose = false; // every change of the update's stage on standard error
};

// Reads the arguments after the program's name. --help and --version are answered on `out`, a
// usage error is told on `err`: then the exit status instead of a request.
[[nodiscard]] std::variant<CliRequest, int>
parseCliCommandLine(std::span<const char* const> arguments, std::FILE* out, std::FILE* err);
