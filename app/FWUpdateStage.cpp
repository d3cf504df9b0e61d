/*
 * Answers questions about an update's stage from the enum value alone, keeping no state; the names
 * and the cancellable range both depend on the order in which the stages are declared.
 */
#include "app/FWUpdateStage.h"

#include <array>

namespace {

constexpr std::array<std::string_view, 10> kStageNames{
    "idle",       "accepted",         "preparing",       "writing",    "verifying",
    "committing", "replug-requested", "awaiting-return", "confirming", "outcome-shown"};
// Catches a stage added at the end without a name, but not two names swapped.
static_assert(kStageNames.size() == static_cast<std::size_t>(FWUpdateStage::outcomeShown) + 1);

} // namespace

std::string_view stageName(FWUpdateStage stage) {
    return kStageNames[static_cast<std::size_t>(stage)];
}

// A range test: a stage declared between accepted and verifying becomes cancellable too.
bool cancellable(FWUpdateStage stage) {
    return stage >= FWUpdateStage::accepted && stage <= FWUpdateStage::verifying;
}

bool replugPending(FWUpdateStage stage) {
    return stage == FWUpdateStage::replugRequested || stage == FWUpdateStage::awaitingReturn;
}

bool updateRunning(FWUpdateStage stage) {
    return stage != FWUpdateStage::idle && stage != FWUpdateStage::outcomeShown;
}

// Both re-plug stages give one phase, so FWUpdater::enterStage keeps a single timing running
// across them.
std::optional<FWUpdatePhase> phaseOf(FWUpdateStage stage) {
    switch (stage) {
    case FWUpdateStage::preparing:
        return FWUpdatePhase::prepare;
    case FWUpdateStage::writing:
        return FWUpdatePhase::write;
    case FWUpdateStage::verifying:
        return FWUpdatePhase::verify;
    case FWUpdateStage::committing:
        return FWUpdatePhase::commit;
    case FWUpdateStage::replugRequested:
    case FWUpdateStage::awaitingReturn:
        return FWUpdatePhase::replug;
    case FWUpdateStage::confirming:
        return FWUpdatePhase::confirm;
    case FWUpdateStage::idle:
    case FWUpdateStage::accepted:
    case FWUpdateStage::outcomeShown:
        break;
    }
    return std::nullopt;
}
