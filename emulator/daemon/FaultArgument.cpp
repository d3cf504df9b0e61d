/*
 * Maps each kind of fault to the argument it takes.
 */
#include "emulator/daemon/FaultArgument.h"

namespace emulator::daemon {

FaultArgument faultArgument(FaultKind kind) {
    switch (kind) {
    case FaultKind::FailWrite:
    case FaultKind::FailRead:
    case FaultKind::CorruptReadback:
    case FaultKind::CorruptVerify:
        return FaultArgument::block;
    case FaultKind::ShortAnswer:
    case FaultKind::FailCommand:
        return FaultArgument::command;
    case FaultKind::ReturnVersion:
        return FaultArgument::version;
    case FaultKind::RefusePrepare:
    case FaultKind::StayAfterReplug:
    case FaultKind::StayAwayAfterReplug:
        // Leaves the switch instead of returning, so that a value outside the enumerators also
        // ends at none.
        break;
    }
    return FaultArgument::none;
}

} // namespace emulator::daemon
