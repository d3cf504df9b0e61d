#pragma once

#include "emulator/FaultKind.h"

#include <string>
#include <vector>

namespace sweep {

enum class EventKind {
    unplug,        // the updated device is pulled out
    unplugAndBack, // ...and plugged straight back in
    anotherDevice, // an RK-7700 that runs the image's firmware, 1.01 (kA), is plugged in
    driverRestart, // every service terminates and the devices come back
    windowClose,   // the person closes the window
    quitSignal,    // SIGTERM reaches the process
    fault,         // a fault is armed on the updated device
};

// What strikes an update at a case's point.
struct SweepEvent {
    // Also the case's name: "unplug", "fail_write".
    std::string name;
    EventKind kind = EventKind::unplug;
    // EventKind::fault: which one.
    emulator::FaultKind fault = emulator::FaultKind::refusePrepare;

    // After it, nobody is at the desk: the updater must end by itself and quit.
    [[nodiscard]] bool asksToQuit() const {
        return kind == EventKind::windowClose || kind == EventKind::quitSignal;
    }
};

// Every event, each fault kind of the emulator's table among them.
[[nodiscard]] const std::vector<SweepEvent>& sweepEvents();

} // namespace sweep
