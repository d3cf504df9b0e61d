/*
 * Passes the arguments after the program name to runCommandLine and returns its result as the exit
 * status.
 */
#include "driver/wire/WireLimits.h"
#include "emulator/daemon/CommandLine.h"

#include <iostream>
#include <string_view>
#include <vector>

int main(int argc, char** argv) {
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    return emulator::daemon::runCommandLine(
        arguments, platform::posix::SocketDirectory::standard(driver::wire::kDaemonFolderName),
        std::cout, std::cerr);
}
