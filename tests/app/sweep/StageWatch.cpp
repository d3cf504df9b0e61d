#include "StageWatch.h"

namespace sweep {

StageWatch::StageWatch(std::function<void(SweepStage)> reached) : reached_(std::move(reached)) {}

void StageWatch::updaterStarted(bool) {}

bool StageWatch::deviceIdentified(std::string_view, std::string_view, std::uint32_t,
                                  const QvVersion&, const QvVersion&) {
    return true;
}

void StageWatch::stageChanged(FWUpdateStage stage) {
    reached_(stage);
}

// The sweep reads the texts off the window's history, with their times.
void StageWatch::statusShown(std::string_view) {}

void StageWatch::progressShown(int, int) {}

void StageWatch::outcomeKnown(const FWUpdateRecord&) {
    outcome_ = true;
}

} // namespace sweep
