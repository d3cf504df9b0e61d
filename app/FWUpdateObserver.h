#pragma once

#include "app/FWUpdateRecord.h"
#include "device/QvVersion.h"

#include <string_view>

// What a front end without a window of its own (the command line) learns from FWUpdater beyond
// its window: untranslated facts of its start, its devices and its update procedure. The window
// keeps showing everything as before; an observer only reads, except that it picks the device.
// Calls come from the thread named, one at a time per thread; the observer synchronises the two.
class FWUpdateObserver {
public:
    virtual ~FWUpdateObserver() = default;

    // Main thread, once, when the updater has set itself up. `anotherUpdater`: another updater
    // holds the updater-active flag, so that this one never looks for a device. Otherwise the
    // devices present have been reported to `deviceIdentified` when this is called.
    virtual void updaterStarted(bool anotherUpdater) = 0;
    // Main thread, while no update runs: the updater has adopted and identified a device of
    // model `model` running `firmware`, for which it holds the image of version `image`. False
    // gives it up (as if it had left), so that the next
    // device to attach is adopted instead. Called under the updater's device lock: it must not
    // call the updater.
    virtual bool deviceIdentified(std::string_view model, const QvVersion& firmware,
                                  const QvVersion& image) = 0;
    // Worker thread: the update procedure begins `phase`.
    virtual void phaseBegan(FWUpdatePhase phase) = 0;
    // Worker thread: the update attempt's outcome is known, as the history records it; its last
    // message (the success or failure text, or an OK prompt) follows.
    virtual void outcomeKnown(const FWUpdateRecord& record) = 0;
};
