#pragma once

#include "app/FWUpdateRecord.h"
#include "emulator/DeviceStatus.h"
#include "emulator/DriverRequest.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace sweep {

// What one case saw: the story the updater told, and the truth the emulator holds.
struct SweepRun {
    using Clock = std::chrono::steady_clock;

    struct Text {
        Clock::time_point time;
        std::string text;
    };
    struct Request {
        Clock::time_point time;
        emulator::DriverRequest request;
    };

    // The event struck (its point was reached); it asked the updater to quit; a fault was armed
    // on the device, by the event or by what the case arranged.
    bool struck = false;
    // It struck once the outcome was known: what it did to the device came after the story.
    bool struckAfterOutcome = false;
    bool quitAsked = false;
    bool faultArmed = false;
    // Every text of the status line, from the start of the update until the case ended.
    std::vector<Text> status;
    Clock::time_point started;
    Clock::time_point ended;
    // The updater ended by itself within the case's limit: idle, or quit when asked to.
    bool endedByItself = false;
    // Once it quit: the process's exit status.
    int exitStatus = 0;
    // At the end: an OK prompt still shown, the updater-active flag held by this process.
    bool promptWaiting = false;
    bool flagHeld = false;
    std::vector<FWUpdateRecord> history;
    // Every request the updater sent since it was asked to update, with when.
    std::vector<Request> requests;
    // When the updated device first left the bus since then, if it did.
    std::optional<Clock::time_point> departed;
    // The updated device at the end, and whether it holds the image's body.
    emulator::DeviceStatus device;
    bool holdsImage = false;
    // Every device plugged in at the end.
    std::vector<emulator::DeviceStatus> plugged;
};

} // namespace sweep
