/*
 * Runs the command-line updater: it parses the arguments and hands the request to the list,
 * history or update code, whose result becomes the exit status. startApplication comes first
 * because the parser already prints translated messages.
 */
#include "app/FWUpdateHistory.h"
#include "app/UpdaterNames.h"
#include "app/cli/CliCommandLine.h"
#include "app/cli/CliDeviceList.h"
#include "app/cli/CliHistory.h"
#include "app/cli/CliReport.h"
#include "app/cli/CliUpdate.h"
#include "platform/Translation.h"

#include <unistd.h>
#include <variant>

int main(int argc, char** argv) {
    startApplication(updaterNames());
    const auto parsed = parseCliCommandLine({argv + 1, argv + argc}, stdout, stderr);
    if (const int* status = std::get_if<int>(&parsed))
        return *status;
    const CliRequest& request = std::get<CliRequest>(parsed);
    switch (request.command) {
    case CliRequest::Command::list:
        return listDevices(request.json, request.image, stdout, stderr);
    case CliRequest::Command::history:
        return printHistory(FWUpdateHistory(FWUpdateHistory::defaultFile()), request.json, stdout,
                            stderr);
    case CliRequest::Command::update:
        break;
    }
    // Settled before CliUpdate exists, so the refusal comes before any update work. With --yes the
    // terminal is not tested.
    if (!request.yes && isatty(STDIN_FILENO) == 0) {
        std::fputs(tr("rk7700-updater-cli: standard input is not a terminal, so nobody can be "
                      "asked: give --yes to update without asking\n"),
                   stderr);
        return kExitUsage;
    }
    // Declared before update, which refers to it, and therefore destroyed after it.
    CliReport report(CliReport::styleFor(request.json, stdout), stdout, request.quiet);
    CliUpdate update(request, report);
    return update.run();
}
