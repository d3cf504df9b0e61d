#include "app/cli/CliCommandLine.h"

#include "platform/Translation.h"

#include <algorithm>
#include <string_view>

namespace {

constexpr const char* kProgram = "rk7700-updater-cli";

struct Option {
    std::string_view name;
    bool CliRequest::*flag;
    // The commands that take it.
    bool forUpdate;
    bool forHistory;
};
constexpr Option kOptions[] = {
    {"--yes", &CliRequest::yes, true, false},         {"--force", &CliRequest::force, true, false},
    {"--no-wait", &CliRequest::noWait, true, false},  {"--json", &CliRequest::json, true, true},
    {"--verbose", &CliRequest::verbose, true, false},
};

struct Command {
    std::string_view name;
    CliRequest::Command command;
};
constexpr Command kCommands[] = {
    {"list", CliRequest::Command::list},
    {"update", CliRequest::Command::update},
    {"history", CliRequest::Command::history},
};

void printUsage(std::FILE* to) {
    std::fprintf(to,
                 tr("usage: %s list\n"
                    "       %s update [--yes] [--force] [--no-wait] [--json] [--verbose]\n"
                    "       %s history [--json]\n"
                    "       %s --help | --version\n"),
                 kProgram, kProgram, kProgram, kProgram);
}

void printHelp(std::FILE* out) {
    printUsage(out);
    std::fputs(
        tr("\nUpdates the firmware of RK-7700 USB audio interfaces (and of the RK-340V, RK-260\n"
           "and RK-5820) from the command line, as the updater's window would.\n\n"
           "  list       one line per attached device: model, firmware, letter, the image's\n"
           "             version and whether the image is newer, the same, older or for\n"
           "             another letter (newer, same, older, other-letter)\n"
           "  update     updates the first attached device that the image is newer for\n"
           "    --yes      do not ask first (needed when standard input is not a terminal)\n"
           "    --force    also update a device on the image's version or a newer one\n"
           "    --no-wait  end without waiting for the device to be unplugged; a device that\n"
           "               does not leave after its re-plug request is given 10 s\n"
           "    --json     one JSON object per line: phases, progress, texts, the outcome\n"
           "    --verbose  every change of the update's stage on standard error\n"
           "  history    every update attempt of every updater, newest last (--json: as\n"
           "             JSON lines)\n\n"
           "Exit status:\n"
           "  0  updated and confirmed, or nothing to do\n"
           "  1  not updated: the device keeps its old firmware (also when declined or\n"
           "     interrupted before the commit)\n"
           "  2  usage error\n"
           "  3  failed after the commit: the device may run other firmware now\n"
           "  4  no device, or the image does not apply to the devices attached\n"
           "  5  another firmware updater is running\n"),
        out);
}

int usageError(std::FILE* err) {
    printUsage(err);
    return kExitUsage;
}

} // namespace

std::variant<CliRequest, int> parseCliCommandLine(std::span<const char* const> arguments,
                                                  std::FILE* out, std::FILE* err) {
    const auto given = [&](std::string_view option) {
        return std::any_of(arguments.begin(), arguments.end(),
                           [&](const char* each) { return option == each; });
    };
    if (given("--help")) {
        printHelp(out);
        return kExitDone;
    }
    if (given("--version")) {
        std::fprintf(out, "%s %s\n", kProgram, RK_VERSION);
        return kExitDone;
    }
    if (arguments.empty()) {
        std::fprintf(err, tr("%s: a command is needed\n"), kProgram);
        return usageError(err);
    }
    const std::string_view name = arguments.front();
    const auto* command = std::find_if(std::begin(kCommands), std::end(kCommands),
                                       [&](const Command& each) { return each.name == name; });
    if (command == std::end(kCommands)) {
        std::fprintf(err, tr("%s: unknown command '%s'\n"), kProgram, arguments.front());
        return usageError(err);
    }
    CliRequest request;
    request.command = command->command;
    for (const char* argument : arguments.subspan(1)) {
        const auto* option =
            std::find_if(std::begin(kOptions), std::end(kOptions),
                         [&](const Option& each) { return each.name == argument; });
        const bool takes =
            option != std::end(kOptions) &&
            ((request.command == CliRequest::Command::update && option->forUpdate) ||
             (request.command == CliRequest::Command::history && option->forHistory));
        if (!takes) {
            std::fprintf(err,
                         std::string_view(argument).starts_with("-")
                             ? tr("%s: unknown option '%s'\n")
                             : tr("%s: unexpected argument '%s'\n"),
                         kProgram, argument);
            return usageError(err);
        }
        request.*(option->flag) = true;
    }
    return request;
}
