/*
 * Command-line helper that performs one updater flag operation in its own process and answers
 * through its exit status, or in hold mode also through a byte on standard output.
 */
#include "os/OSSharedMemory.h"
#include "tests/os/FlagProbe.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

int exitFor(bool result) {
    return result ? probeTrue : probeFalse;
}

int hold() {
    const bool held = fwupdateRegister();
    const char report = held ? '1' : '0';
    if (write(STDOUT_FILENO, &report, 1) != 1)
        return probeUsage;
    char ignored = 0;
    // Input bytes are discarded; only the end of input, or a read error, ends the wait.
    while (read(STDIN_FILENO, &ignored, 1) > 0) {
    }
    return exitFor(held);
}

} // namespace

int main(int argc, char** argv) {
    const char* mode = argc == 2 ? argv[1] : "";
    if (std::strcmp(mode, "active") == 0)
        return exitFor(fwUpdaterActive());
    if (std::strcmp(mode, "register") == 0)
        return exitFor(fwupdateRegister());
    if (std::strcmp(mode, "hold") == 0)
        return hold();
    std::fprintf(stderr, "usage: flag_probe active|register|hold\n");
    return probeUsage;
}
