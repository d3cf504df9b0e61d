/*
 * Answers --help and --version for both updater programs and refuses other arguments.
 * answerCommandLine makes three passes in a fixed order: first it looks for an argument it does
 * not know, then for --help, and what remains can only be --version. A usage error therefore
 * outranks help, and help outranks the version. The help text joins the usage line, a summary
 * picked by the program's name and fixed paragraphs, translated as they are printed.
 */
#include "app/UpdaterCommandLine.h"

#include "platform/Translation.h"

#include <algorithm>
#include <string>

namespace {

struct Program {
    std::string_view name;
    // Marked with N_ alone, since a constexpr table cannot hold a translation; printHelp passes
    // the text to tr when it prints it.
    const char* summary;
};

// The same application on two front ends.
constexpr Program kPrograms[] = {
    {"rk7700-updater",
     N_("Updates the firmware of an RK-7700 USB audio interface, or of an RK-340V,\n"
        "RK-260 or RK-5820, in a window on the desktop.")},
    {"rk7700-updater-tui",
     N_("Updates the firmware of an RK-7700 USB audio interface, or of an RK-340V,\n"
        "RK-260 or RK-5820, in the terminal.")},
};

const char* summaryOf(std::string_view program) {
    const auto* found = std::find_if(std::begin(kPrograms), std::end(kPrograms),
                                     [&](const Program& each) { return each.name == program; });
    // A name missing from the table gets the first entry's summary, so callers need no null check.
    return found == std::end(kPrograms) ? kPrograms[0].summary : found->summary;
}

void printUsage(std::string_view program, std::FILE* to) {
    // The copy supplies the terminating null that %s needs and a string_view does not promise.
    std::fprintf(to, tr("usage: %s [--help | --version]\n"), std::string(program).c_str());
}

void printHelp(std::string_view program, std::FILE* out) {
    printUsage(program, out);
    std::fprintf(out, "\n%s\n\n", tr(summaryOf(program)));
    std::fputs(tr("This build drives the emulated driver, rk7700-emu, which stands in for the\n"
                  "kernel driver and the device; a real RK-7700 on USB is not supported yet.\n"
                  "Start the emulated driver with 'rk7700-emu serve', plug an emulated device in\n"
                  "with 'rk7700-emu plug', then start the updater and press Update Firmware.\n\n"),
               out);
    std::fputs(tr("  --help     show this text and exit\n"
                  "  --version  show the version and exit\n"),
               out);
}

} // namespace

std::optional<int> answerCommandLine(std::string_view program,
                                     std::span<const char* const> arguments, std::FILE* out,
                                     std::FILE* err) {
    const auto isHelp = [](std::string_view each) { return each == "--help"; };
    const auto isVersion = [](std::string_view each) { return each == "--version"; };
    const auto unknown = std::find_if(arguments.begin(), arguments.end(), [&](const char* each) {
        return !isHelp(each) && !isVersion(each);
    });
    const std::string name(program);
    // With '--help --bogus' this branch is taken: the message and usage go to err, the status is 2
    // and no help appears.
    if (unknown != arguments.end()) {
        std::fprintf(err,
                     std::string_view(*unknown).starts_with("-")
                         ? tr("%s: unknown option '%s'\n")
                         : tr("%s: unexpected argument '%s'\n"),
                     name.c_str(), *unknown);
        printUsage(program, err);
        return 2;
    }
    if (std::any_of(arguments.begin(), arguments.end(), isHelp)) {
        printHelp(program, out);
        return 0;
    }
    // Repeating --version still prints one line.
    if (!arguments.empty()) {
        std::fprintf(out, "%s %s\n", name.c_str(), RK_VERSION);
        return 0;
    }
    return std::nullopt;
}
