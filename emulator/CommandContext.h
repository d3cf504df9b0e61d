#pragma once

#include "emulator/DispatchRecord.h"
#include "emulator/EmulatedDevice.h"

namespace emulator {

// What a command handler works on: the device the record was sent to and the record, which the
// handler answers in place.
struct CommandContext {
    EmulatedDevice& device;
    DispatchRecord& record;
    // Set by a handler whose answer makes the device leave the bus; the driver does the rest.
    bool replugRequested = false;
};

} // namespace emulator
