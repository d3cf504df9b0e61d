#pragma once

#include "app/FWUpdateRecord.h"

#include <optional>
#include <string_view>

// Where an update stands. One value, changed in one place (FWUpdater::enterStage, under the
// updater's device lock); every reader asks it. The stages follow one another in this order; an
// update that fails or is cancelled goes from where it stands to outcomeShown.
enum class FWUpdateStage {
    idle,            // no update: 'flsh' may start one, 'exit' and a close quit
    accepted,        // 'flsh' handed the update to the worker, which has not begun it yet
    preparing,       // the device is told to get ready, then given time to
    writing,         // every block written and read back
    verifying,       // every block read again and compared with the image
    committing,      // the commit sent: the device is the procedure's to re-plug and confirm
    replugRequested, // request 0x52 sent; waiting for the device to leave
    awaitingReturn,  // the device left; waiting for that same device to return
    confirming,      // it returned: identified, its version compared with the image's
    outcomeShown,    // the outcome is known and its messages are shown
};

// Stable names for logs and scripts, never translated: "idle", "accepted", ..., "outcome-shown".
[[nodiscard]] std::string_view stageName(FWUpdateStage stage);
// Before the commit a quit cancels the update and the device keeps its firmware; from the commit
// on the device is re-plugged and confirmed whatever comes.
[[nodiscard]] bool cancellable(FWUpdateStage stage);
// While the procedure waits for the device it re-plugged: an attach does not prepare the device
// and a detach does not set the updater-active flag.
[[nodiscard]] bool replugPending(FWUpdateStage stage);
// From the acceptance of 'flsh' until the outcome is known: the flash button stays disabled, as a
// press could not start another update.
[[nodiscard]] bool updateRunning(FWUpdateStage stage);
// The update history's phase that `stage` belongs to; nothing for the stages outside the
// procedure's steps.
[[nodiscard]] std::optional<FWUpdatePhase> phaseOf(FWUpdateStage stage);
