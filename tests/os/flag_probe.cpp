/*
 * Runs one operation on the updater flag or the user lock in a process of its own, chosen by the
 * single argument, and answers with its exit status. The modes that stay alive first write one
 * byte to standard output and then block on standard input, so whoever started the process decides
 * when it ends by closing that pipe.
 */
#include "os/OSSharedMemory.h"
#include "os/OSUserLock.h"
#include "tests/os/FlagProbe.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

int exitFor(bool result) {
    return result ? probeTrue : probeFalse;
}

// Writes `report`, then waits until standard input ends.
int reportAndWait(char report, bool held) {
    if (write(STDOUT_FILENO, &report, 1) != 1)
        return probeUsage;
    char ignored = 0;
    // End of input (0) and a read error (-1) both end the wait.
    while (read(STDIN_FILENO, &ignored, 1) > 0) {
    }
    return exitFor(held);
}

int hold() {
    const bool held = fwupdateRegister();
    return reportAndWait(held ? '1' : '0', held);
}

int holdUserLock() {
    std::string trouble;
    switch (fwupdateLockUser(trouble)) {
    case OSUserLock::Result::taken:
        // Nothing unlocks here: the lock lasts until this process ends.
        return reportAndWait('1', true);
    case OSUserLock::Result::heldElsewhere:
        return reportAndWait('0', false);
    case OSUserLock::Result::unusable:
        break;
    }
    std::fprintf(stderr, "flag_probe: %s\n", trouble.c_str());
    // The byte 'u' tells an unusable lock from one held elsewhere, since both exit with
    // probeFalse.
    return reportAndWait('u', false);
}

// Probes the flag as another program may, by creating its segment and removing it again, once
// for each byte on standard input until it ends.
int probeOnEachByte() {
    if (write(STDOUT_FILENO, "1", 1) != 1)
        return probeUsage;
    char ignored = 0;
    while (read(STDIN_FILENO, &ignored, 1) > 0) {
        OSSharedMemory probe;
        static_cast<void>(probe.open(fwUpdaterFlagKey(), fwUpdaterFlagSize, true, true));
        probe.close();
    }
    return probeTrue;
}

} // namespace

int main(int argc, char** argv) {
    // A wrong argument count gives an empty mode, which matches no branch and ends at the usage
    // line.
    const char* mode = argc == 2 ? argv[1] : "";
    if (std::strcmp(mode, "active") == 0)
        return exitFor(fwUpdaterActive());
    if (std::strcmp(mode, "register") == 0)
        return exitFor(fwupdateRegister());
    if (std::strcmp(mode, "hold") == 0)
        return hold();
    if (std::strcmp(mode, "userlock") == 0)
        return holdUserLock();
    if (std::strcmp(mode, "probing") == 0)
        return probeOnEachByte();
    std::fprintf(stderr, "usage: flag_probe active|register|hold|userlock|probing\n");
    return probeUsage;
}
