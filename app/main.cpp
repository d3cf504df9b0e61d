/*
 * Runs the updater unless the command line alone settles the exit status.
 */
#include "app/FWUpdater.h"
#include "app/UpdaterCommandLine.h"
#include "app/UpdaterNames.h"

int main(int argc, char** argv) {
    startApplication(updaterNames());
    // Tests for presence, not value: an answered status of 0 also exits here.
    if (const auto answered =
            answerCommandLine(RK_PROGRAM_NAME, {argv + 1, argv + argc}, stdout, stderr))
        return *answered;
    FWUpdater updater;
    updater.run();
    return updater.exitStatus();
}
