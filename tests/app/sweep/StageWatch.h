#pragma once

#include "app/FWUpdateObserver.h"
#include "emulator/DriverRequest.h"

#include <atomic>
#include <functional>
#include <string>

namespace sweep {

// The stages of an update at which the sweep acts, named as the updater's own stages.
enum class SweepStage {
    idle,
    accepted,
    preparing,
    writing,
    verifying,
    committing,
    replugRequested,
    awaitingReturn,
    confirming,
    outcomeShown,
};

// The one place that tells the sweep which stage an update has reached. The updater does not
// report its stage yet, so this reads it off what the updater does report: the phases and the
// outcome it tells its observer (on the thread that reached them), the re-plug request among the
// update's requests (the driver's request hook), and the status texts the sweep's person reads
// (the person's thread, a moment after they were shown). Once the updater tells its observer of
// every change of its stage, that alone is what this passes on.
class StageWatch final : public FWUpdateObserver {
public:
    // `reached` is told of each stage as it is reached, once per change, on the thread above.
    explicit StageWatch(std::function<void(SweepStage)> reached);

    void updaterStarted(bool anotherUpdater) override;
    // Keeps every device it is offered: the sweep's person picks no device.
    bool deviceIdentified(std::string_view model, const QvVersion& firmware,
                          const QvVersion& image) override;
    void phaseBegan(FWUpdatePhase phase) override;
    void outcomeKnown(const FWUpdateRecord& record) override;

    // Any thread: the updater sent `request` (the request hook, before the driver answered).
    void requestSent(const emulator::DriverRequest& request);
    // The person's thread: the status line shows `text`.
    void statusShown(const std::string& text);

    // Any thread: the update's outcome is known.
    [[nodiscard]] bool outcomeReported() const { return outcome_; }

private:
    void reach(SweepStage stage);
    // Reaches `to` only from `from`; false when the stage was another.
    bool advance(SweepStage from, SweepStage to);

    std::function<void(SweepStage)> reached_;
    std::atomic<SweepStage> stage_{SweepStage::idle};
    std::atomic<bool> replugSent_{false};
    std::atomic<bool> outcome_{false};
};

} // namespace sweep
