#include "StageWatch.h"

#include "UpdaterTexts.h"
#include "emulator/ControlRequest.h"

namespace sweep {

namespace {

SweepStage stageOf(FWUpdatePhase phase) {
    switch (phase) {
    case FWUpdatePhase::prepare:
        return SweepStage::preparing;
    case FWUpdatePhase::write:
        return SweepStage::writing;
    case FWUpdatePhase::verify:
        return SweepStage::verifying;
    case FWUpdatePhase::commit:
    // The phase begins before the re-plug request, which its stage follows (requestSent).
    case FWUpdatePhase::replug:
        return SweepStage::committing;
    case FWUpdatePhase::confirm:
        return SweepStage::confirming;
    }
    return SweepStage::idle;
}

} // namespace

StageWatch::StageWatch(std::function<void(SweepStage)> reached) : reached_(std::move(reached)) {}

void StageWatch::updaterStarted(bool) {}

bool StageWatch::deviceIdentified(std::string_view, const QvVersion&, const QvVersion&) {
    return true;
}

void StageWatch::phaseBegan(FWUpdatePhase phase) {
    reach(stageOf(phase));
}

void StageWatch::outcomeKnown(const FWUpdateRecord&) {
    outcome_ = true;
    reach(SweepStage::outcomeShown);
}

void StageWatch::requestSent(const emulator::DriverRequest& request) {
    if (request.request && request.request->kind() == emulator::RequestKind::replug)
        replugSent_ = true;
}

void StageWatch::statusShown(const std::string& text) {
    if (text == text::kWaitingForDropOff && replugSent_ && stage_ == SweepStage::committing)
        reach(SweepStage::replugRequested);
    else if (text == text::kWaitingForReturn &&
             (stage_ == SweepStage::committing || stage_ == SweepStage::replugRequested))
        reach(SweepStage::awaitingReturn);
}

void StageWatch::reach(SweepStage stage) {
    if (stage_.exchange(stage) != stage)
        reached_(stage);
}

} // namespace sweep
