#pragma once

#include "emulator/Fault.h"

namespace emulator::daemon {

// What a fault takes on the command line after its name.
enum class FaultArgument {
    none,    // refuse-prepare, stay-after-replug, stay-away-after-replug
    block,   // fail-write N ... corrupt-verify N: a block, and for corrupt-* a byte offset
    command, // short-answer CMD, fail-command CMD
    version, // return-version V
};

[[nodiscard]] FaultArgument faultArgument(FaultKind kind);

} // namespace emulator::daemon
