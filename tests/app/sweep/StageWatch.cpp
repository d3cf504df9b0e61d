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

// A text read late never takes the stage back: the worker may have gone on meanwhile.
void StageWatch::statusShown(const std::string& text) {
    if (text == text::kWaitingForDropOff && replugSent_)
        advance(SweepStage::committing, SweepStage::replugRequested);
    else if (text == text::kWaitingForReturn &&
             !advance(SweepStage::committing, SweepStage::awaitingReturn))
        advance(SweepStage::replugRequested, SweepStage::awaitingReturn);
}

bool StageWatch::advance(SweepStage from, SweepStage to) {
    if (!stage_.compare_exchange_strong(from, to))
        return false;
    reached_(to);
    return true;
}

void StageWatch::reach(SweepStage stage) {
    if (stage_.exchange(stage) != stage)
        reached_(stage);
}

} // namespace sweep
