#pragma once

#include "app/FWUpdateObserver.h"

#include <atomic>
#include <functional>

namespace sweep {

// The stages of an update at which the sweep acts: the updater's own.
using SweepStage = FWUpdateStage;

// The one place that tells the sweep which stage an update has reached: the updater reports
// every change of its stage to its observer, on the thread that made it, before it goes on.
class StageWatch final : public FWUpdateObserver {
public:
    // `reached` is told of each stage as it is reached, once per change, on that thread.
    explicit StageWatch(std::function<void(SweepStage)> reached);

    void updaterStarted(bool anotherUpdater) override;
    // Keeps every device it is offered: the sweep's person picks no device.
    bool deviceIdentified(std::string_view model, std::string_view serial, std::uint32_t port,
                          const QvVersion& firmware, const QvVersion& image) override;
    void stageChanged(FWUpdateStage stage) override;
    void statusShown(std::string_view text) override;
    void progressShown(int position, int end) override;
    void outcomeKnown(const FWUpdateRecord& record) override;

    // Any thread: the update's outcome is known.
    [[nodiscard]] bool outcomeReported() const { return outcome_; }

private:
    std::function<void(SweepStage)> reached_;
    std::atomic<bool> outcome_{false};
};

} // namespace sweep
