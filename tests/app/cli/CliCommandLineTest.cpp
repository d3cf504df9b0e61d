// The command line's arguments: a table of command lines and the request or the exit status each
// gives, and the exit status of every outcome an update can end with.

#include "app/cli/CliCommandLine.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace {

// A stream that swallows what is written to it.
class Discard {
public:
    Discard() : file_(std::fopen("/dev/null", "w")) {}
    ~Discard() { std::fclose(file_); }
    // Each object owns the stream it opened and closes it in its destructor. A copy would close
    // the same stream a second time, so copying is ruled out.
    Discard(const Discard&) = delete;
    Discard& operator=(const Discard&) = delete;
    [[nodiscard]] std::FILE* get() const { return file_; }

private:
    std::FILE* file_;
};

// Runs the parser with both of its output streams discarded, so a test judges only what comes
// back: a filled request, or the exit status to end with.
std::variant<CliRequest, int> parse(const std::vector<const char*>& arguments) {
    const Discard out;
    const Discard err;
    return parseCliCommandLine(arguments, out.get(), err.get());
}

TEST(CliCommandLine, TakesEachCommandsOptionsInTheirLongAndShortForms) {
    using Command = CliRequest::Command;
    // Rows fill these fields by position, so the order of the four flags matters: in the row for
    // "list --json --image f.bin" only the fourth, json, is true.
    struct Case {
        std::vector<const char*> arguments;
        Command command;
        bool yes, verbose, quiet, json;
        // An empty optional means the option was not given, which differs from an option given
        // with an empty text.
        std::optional<std::string> device, image;
    };
    // With "--image=a=b" only the first equals sign separates name from value, so the image
    // expected is "a=b". The relative path "../x" must also come through unchanged.
    const Case cases[] = {
        {{"list"}, Command::list, false, false, false, false, {}, {}},
        {{"list", "--json", "--image", "f.bin"},
         Command::list,
         false,
         false,
         false,
         true,
         {},
         "f.bin"},
        {{"update", "-y", "-v"}, Command::update, true, true, false, false, {}, {}},
        {{"update", "--yes", "--quiet"}, Command::update, true, false, true, false, {}, {}},
        {{"update", "-q", "--device", "SN-7"},
         Command::update,
         false,
         false,
         true,
         false,
         "SN-7",
         {}},
        {{"update", "--device=../x", "--image=a=b"},
         Command::update,
         false,
         false,
         false,
         false,
         "../x",
         "a=b"},
        // The value is taken as it stands, even one that looks like an option.
        {{"update", "--device", "--yes"}, Command::update, false, false, false, false, "--yes", {}},
        {{"history", "--json"}, Command::history, false, false, false, true, {}, {}},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(::testing::PrintToString(each.arguments));
        const auto parsed = parse(each.arguments);
        // Stops the test at the first row that yields an exit status, because std::get below would
        // throw on the wrong alternative.
        ASSERT_TRUE(std::holds_alternative<CliRequest>(parsed));
        const CliRequest& request = std::get<CliRequest>(parsed);
        EXPECT_EQ(request.command, each.command);
        EXPECT_EQ(request.yes, each.yes);
        EXPECT_EQ(request.verbose, each.verbose);
        EXPECT_EQ(request.quiet, each.quiet);
        EXPECT_EQ(request.json, each.json);
        EXPECT_EQ(request.device, each.device);
        EXPECT_EQ(request.image, each.image);
    }
}

TEST(CliCommandLine, AnswersHelpAndRefusesWhatItDoesNotTake) {
    struct Case {
        std::vector<const char*> arguments;
        int status;
    };
    // Help is answered even after other valid options. An empty value is refused in both
    // spellings, a flag takes no value, short flags can't be joined as in "-yq", and quiet
    // excludes verbose. An option known to one command is still refused by another that has no use
    // for it, as --device is by list.
    const Case cases[] = {
        {{"-h"}, kExitDone},
        {{"update", "--device", "x", "--help"}, kExitDone},
        {{"--version"}, kExitDone},
        {{}, kExitUsage},
        {{"frobnicate"}, kExitUsage},
        {{"update", "--device"}, kExitUsage},
        {{"update", "--device="}, kExitUsage},
        {{"update", "--device", ""}, kExitUsage},
        {{"update", "--yes=1"}, kExitUsage},
        {{"update", "-yq"}, kExitUsage},
        {{"update", "-q", "-v"}, kExitUsage},
        {{"list", "--device", "x"}, kExitUsage},
        {{"list", "-y"}, kExitUsage},
        {{"history", "--image", "f"}, kExitUsage},
        {{"list", "extra"}, kExitUsage},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(::testing::PrintToString(each.arguments));
        const auto parsed = parse(each.arguments);
        ASSERT_TRUE(std::holds_alternative<int>(parsed));
        EXPECT_EQ(std::get<int>(parsed), each.status);
    }
}

TEST(CliCommandLine, EachOutcomeHasTheExitStatusOfWhatTheDeviceRuns) {
    struct Case {
        FWUpdateOutcome outcome;
        int status;
    };
    // The loop checks just the rows listed here, so an outcome added later needs its own row to be
    // covered.
    const Case cases[] = {
        {FWUpdateOutcome::confirmed, kExitDone},
        {FWUpdateOutcome::confirmedLate, kExitDone},
        // Nothing committed: the old firmware stays.
        {FWUpdateOutcome::failed, kExitFailedUnchanged},
        {FWUpdateOutcome::cancelled, kExitFailedUnchanged},
        {FWUpdateOutcome::notSuitable, kExitNoDevice},
        // Committed: the device may run other firmware now.
        {FWUpdateOutcome::notReturned, kExitFailedChanged},
        {FWUpdateOutcome::wrongVersion, kExitFailedChanged},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(std::string(outcomeName(each.outcome)));
        EXPECT_EQ(exitStatusFor(each.outcome), each.status);
    }
}

} // namespace
