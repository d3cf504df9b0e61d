#pragma once

#include "app/FWUpdateRecord.h"

#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <variant>

// The exit statuses of rk7700-updater-cli.
enum CliExit : int {
    kExitDone = 0,            // updated and confirmed, or nothing to do
    kExitFailedUnchanged = 1, // not updated: the device keeps its old firmware
    kExitUsage = 2,
    kExitFailedChanged = 3, // failed after the commit: the device may run other firmware
    kExitNoDevice = 4,      // no device (or none of the id asked for), or the image applies to none
    kExitAnotherUpdater = 5,
};

// The exit status of an update that ended so: confirmed (late or not) 0, not suitable 4, else 3
// once committed and 1 before.
[[nodiscard]] int exitStatusFor(FWUpdateOutcome outcome);

// What the command line asks for.
struct CliRequest {
    enum class Command { list, update, history };
    Command command = Command::list;
    bool yes = false;     // update without asking
    bool force = false;   // update a device that already runs the image's version, or a newer one
    bool noWait = false;  // end without waiting for the person to unplug the device
    bool json = false;    // JSON instead of text
    bool verbose = false; // every change of the update's stage on standard error
    bool quiet = false;   // standard output tells the outcome alone
    // The id (deviceId) of the one device to update; nothing: the first the image is newer for.
    std::optional<std::string> device;
    // The image file to use instead of the installed one.
    std::optional<std::string> image;
};

// Reads the arguments after the program's name. --help (-h) and --version are answered on `out`,
// a usage error is told on `err`: then the exit status instead of a request. Each short option
// (-h, -y, -v, -q) stands alone; an option's value follows it (--device ID) or is joined to it
// with '=' (--device=ID).
[[nodiscard]] std::variant<CliRequest, int>
parseCliCommandLine(std::span<const char* const> arguments, std::FILE* out, std::FILE* err);
