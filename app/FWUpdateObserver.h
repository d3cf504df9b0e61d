#pragma once

#include "app/FWUpdateRecord.h"
#include "app/FWUpdateStage.h"
#include "device/QvVersion.h"

#include <cstdint>
#include <string_view>

// What a front end without a window of its own (the command line, the tests' sweep) learns from
// FWUpdater beyond its window: untranslated facts of its start, its devices and its update
// procedure, as events. The window keeps showing everything as before; an observer only reads,
// except that it picks the device. Calls come from the thread named; the observer synchronises
// the threads.
class FWUpdateObserver {
public:
    virtual ~FWUpdateObserver() = default;

    // Main thread, once, when the updater has set itself up. `anotherUpdater`: another updater
    // runs, so that this one never looks for a device. Otherwise the devices present have been
    // reported to `deviceIdentified` when this is called.
    virtual void updaterStarted(bool anotherUpdater) = 0;
    // Main thread, while no update runs: the updater has adopted and identified a device of
    // model `model`, of serial number `serial` (empty when the driver names none) on port `port`
    // (0 likewise), running `firmware`, for which it holds the image of version `image`. False
    // gives it up (as if it had left), so that the next device to attach is adopted instead.
    // Called under the updater's device lock: it must not call the updater.
    virtual bool deviceIdentified(std::string_view model, std::string_view serial,
                                  std::uint32_t port, const QvVersion& firmware,
                                  const QvVersion& image) = 0;
    // The thread that changed it (the main thread for `accepted`, else the worker), outside the
    // updater's locks, in the order of the changes: the update has entered `stage`. The
    // procedure waits until this returns, so an observer may act at that very moment.
    virtual void stageChanged(FWUpdateStage stage) = 0;
    // Any thread, under the status line's lock (and perhaps the device lock): it must not call
    // the updater. The status line now shows `text`.
    virtual void statusShown(std::string_view text) = 0;
    // Worker thread: the progress bar shows `position` of 0 to `end`.
    virtual void progressShown(int position, int end) = 0;
    // Worker thread: the update's outcome is known, as the history records it; its messages
    // (the cause, the success or failure text, or an OK prompt) follow.
    virtual void outcomeKnown(const FWUpdateRecord& record) = 0;
};
