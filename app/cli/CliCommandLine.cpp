/*
 * Turns the arguments of the command-line updater into a CliRequest, or into an exit status when
 * the answer has already been printed. Two tables drive it: kCommands maps the first argument to a
 * command, and kOptions tells which commands accept an option and which CliRequest member it
 * fills, through a member pointer. parseCliCommandLine settles help and version first, then the
 * command, then the options from left to right, and stops at the first error. exitStatusFor serves
 * the other end of a run, where an update's outcome becomes the status that scripts see.
 */
#include "app/cli/CliCommandLine.h"

#include "platform/Translation.h"

#include <algorithm>
#include <string_view>

namespace {

constexpr const char* kProgram = "rk7700-updater-cli";

using Command = CliRequest::Command;

// The commands an option belongs to, as bits.
constexpr unsigned bit(Command command) {
    // The enum counts from 0, so list, update and history give 1, 2 and 4; an option for list and
    // update carries 3.
    return 1U << static_cast<unsigned>(command);
}
constexpr unsigned kList = bit(Command::list);
constexpr unsigned kUpdate = bit(Command::update);
constexpr unsigned kHistory = bit(Command::history);

// One row of kOptions. Exactly one of flag and value must be set: the parser tests flag, and
// writes through value whenever flag is null.
struct Option {
    std::string_view name;
    std::string_view shortName; // empty for none
    // A flag, or (null) an option with a value.
    bool CliRequest::*flag;
    std::optional<std::string> CliRequest::*value;
    unsigned commands;
};
// A new option needs a row here, a member in CliRequest and its lines in the usage and help texts,
// which are not built from this table.
constexpr Option kOptions[] = {
    {"--yes", "-y", &CliRequest::yes, nullptr, kUpdate},
    {"--force", "", &CliRequest::force, nullptr, kUpdate},
    {"--no-wait", "", &CliRequest::noWait, nullptr, kUpdate},
    {"--json", "", &CliRequest::json, nullptr, kList | kUpdate | kHistory},
    {"--verbose", "-v", &CliRequest::verbose, nullptr, kUpdate},
    {"--quiet", "-q", &CliRequest::quiet, nullptr, kUpdate},
    {"--device", "", nullptr, &CliRequest::device, kUpdate},
    {"--image", "", nullptr, &CliRequest::image, kList | kUpdate},
};

struct CommandName {
    std::string_view name;
    Command command;
};
constexpr CommandName kCommands[] = {
    {"list", Command::list},
    {"update", Command::update},
    {"history", Command::history},
};

void printUsage(std::FILE* to) {
    // The number of kProgram arguments must match the number of %s in the text, in its
    // translations too.
    std::fprintf(to,
                 tr("usage: %s list [--json] [--image FILE]\n"
                    "       %s update [-y|--yes] [--device ID] [--image FILE] [--force]\n"
                    "                 [--no-wait] [--json] [-v|--verbose | -q|--quiet]\n"
                    "       %s history [--json]\n"
                    "       %s -h|--help | --version\n"),
                 kProgram, kProgram, kProgram, kProgram);
}

void printHelp(std::FILE* out) {
    printUsage(out);
    std::fputs(
        tr("\nUpdates the firmware of RK-7700 USB audio interfaces (and of the RK-340V, RK-260\n"
           "and RK-5820) from the command line, as the updater's window would. This build\n"
           "drives the emulated driver: start it with 'rk7700-emu serve' and plug a device\n"
           "in with 'rk7700-emu plug'. A real RK-7700 on USB is not supported yet.\n\n"
           "  list       one line per attached device, in columns separated by tabs: its id\n"
           "             (its serial number), model, firmware, the image's version and\n"
           "             whether the image is newer, the same, older or for another letter\n"
           "             (newer, same, older, other-letter); versions read \"1.01 (kA)\"\n"
           "    --json     one JSON document: {\"schema\": 1, \"devices\": [...]}\n"
           "    --image FILE  the verdicts for this image file\n"
           "  update     updates the first attached device that the image is newer for\n"
           "    -y, --yes    do not ask first (needed when standard input is not a terminal)\n"
           "    --device ID  update the device of this id (see list), and no other\n"
           "    --image FILE write this image file instead of the installed one\n"
           "    --force      also update a device on the image's version or a newer one\n"
           "    --no-wait    end without waiting for the device to be unplugged; a device\n"
           "                 that does not leave after its re-plug request is given 10 s\n"
           "    --json       one JSON object per line: phases, progress, texts, the outcome\n"
           "    -v, --verbose  every change of the update's stage on standard error\n"
           "    -q, --quiet    standard output tells the outcome alone; errors stay on\n"
           "                   standard error\n"
           "  history    every update attempt of every updater, newest last (--json: as\n"
           "             JSON lines)\n\n"
           "Exit status:\n"
           "  0  updated and confirmed, or nothing to do\n"
           "  1  not updated: the device keeps its old firmware (also when declined or\n"
           "     interrupted before the commit, or when the image is unusable)\n"
           "  2  usage error\n"
           "  3  failed after the commit: the device may run other firmware now\n"
           "  4  no device (or none of the id given), or the image does not apply to the\n"
           "     devices attached\n"
           "  5  another firmware updater is running\n"),
        out);
}

// Callers print their particular message first; this puts the usage lines beneath it and hands
// back the status for them to return.
int usageError(std::FILE* err) {
    printUsage(err);
    return kExitUsage;
}

} // namespace

int exitStatusFor(FWUpdateOutcome outcome) {
    if (outcome == FWUpdateOutcome::confirmed || outcome == FWUpdateOutcome::confirmedLate)
        return kExitDone;
    // Singled out before committed is asked, so this outcome gives 4 whatever committed would say
    // of it.
    if (outcome == FWUpdateOutcome::notSuitable)
        return kExitNoDevice;
    return committed(outcome) ? kExitFailedChanged : kExitFailedUnchanged;
}

std::variant<CliRequest, int> parseCliCommandLine(std::span<const char* const> arguments,
                                                  std::FILE* out, std::FILE* err) {
    // Searches the whole argument list before anything is checked, so help wins over errors
    // elsewhere: 'update --bogus --help' prints the help and gives 0.
    const auto given = [&](std::string_view option) {
        return std::any_of(arguments.begin(), arguments.end(),
                           [&](const char* each) { return option == each; });
    };
    if (given("--help") || given("-h")) {
        printHelp(out);
        return kExitDone;
    }
    if (given("--version")) {
        std::fprintf(out, "%s %s\n", kProgram, RK_VERSION);
        return kExitDone;
    }
    // Must come before front() is read, which is undefined on an empty span.
    if (arguments.empty()) {
        std::fprintf(err, tr("%s: a command is needed\n"), kProgram);
        return usageError(err);
    }
    const std::string_view name = arguments.front();
    const auto* command = std::find_if(std::begin(kCommands), std::end(kCommands),
                                       [&](const CommandName& each) { return each.name == name; });
    if (command == std::end(kCommands)) {
        std::fprintf(err, tr("%s: unknown command '%s'\n"), kProgram, arguments.front());
        return usageError(err);
    }
    CliRequest request;
    request.command = command->command;
    for (std::size_t at = 1; at < arguments.size(); ++at) {
        const std::string_view argument = arguments[at];
        // '--device=ID' gives '--device'. Without '=', find returns npos and substr yields the
        // whole argument, so optionName differs from argument exactly when a value is joined on.
        const std::string_view optionName = argument.substr(0, argument.find('='));
        const auto* option =
            std::find_if(std::begin(kOptions), std::end(kOptions), [&](const Option& each) {
                // A short name is compared with the whole argument, so -y matches while -yv and
                // -y=1 do not. The check for an empty short name keeps an empty argument from
                // matching the options that have none.
                return each.name == optionName ||
                       (!each.shortName.empty() && each.shortName == argument);
            });
        // Three cases are refused alike: an option not in the table, one that belongs to another
        // command (list --force), and a flag with a value joined on (--yes=1). The test for the
        // table's end must stay first, because the other two dereference option.
        if (option == std::end(kOptions) || (option->commands & bit(request.command)) == 0 ||
            (option->flag != nullptr && optionName != argument)) {
            std::fprintf(err,
                         argument.starts_with("-") ? tr("%s: unknown option '%s'\n")
                                                   : tr("%s: unexpected argument '%s'\n"),
                         kProgram, arguments[at]);
            return usageError(err);
        }
        if (option->flag != nullptr) {
            request.*(option->flag) = true;
            continue;
        }
        // In '--image=a.bin' the name has 7 characters, so the value starts at index 8. In the
        // separate form, ++at also steps over the value, or the loop would read it as the next
        // option.
        std::string value;
        if (optionName != argument)
            value = argument.substr(optionName.size() + 1);
        else if (at + 1 < arguments.size())
            value = arguments[++at];
        // Covers '--device=', an empty argument after the option, and an option that ends the line
        // with nothing after it.
        if (value.empty()) {
            std::fprintf(err, tr("%s: %s needs a value that is not empty\n"), kProgram,
                         std::string(option->name).c_str());
            return usageError(err);
        }
        // A repeated option overwrites the earlier value: '--device A --device B' asks for B.
        request.*(option->value) = std::move(value);
    }
    // Checked after the loop so that the order of the two does not matter. Both belong to update
    // alone, so the other commands have refused them by now.
    if (request.quiet && request.verbose) {
        std::fprintf(err, tr("%s: --quiet and --verbose exclude each other\n"), kProgram);
        return usageError(err);
    }
    return request;
}
