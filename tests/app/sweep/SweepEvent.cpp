/*
 * Builds the list of events once, on first use: the six that need no further detail, then one per
 * row of the emulator's fault table, so a new row joins the sweep by itself.
 */
#include "SweepEvent.h"

#include <algorithm>

namespace sweep {

namespace {

std::vector<SweepEvent> allEvents() {
    std::vector<SweepEvent> events{
        {"unplug", EventKind::unplug},
        {"unplug_and_back", EventKind::unplugAndBack},
        {"another_device", EventKind::anotherDevice},
        {"driver_restart", EventKind::driverRestart},
        {"window_close", EventKind::windowClose},
        {"quit_signal", EventKind::quitSignal},
    };
    for (const emulator::FaultKindRow& row : emulator::kFaultKinds) {
        std::string name(row.name);
        // A row named "fail-write" becomes "fail_write", fit for a test case's name.
        std::replace(name.begin(), name.end(), '-', '_');
        events.push_back({name, EventKind::fault, row.kind});
    }
    return events;
}

} // namespace

const std::vector<SweepEvent>& sweepEvents() {
    static const std::vector<SweepEvent> events = allEvents();
    return events;
}

} // namespace sweep
