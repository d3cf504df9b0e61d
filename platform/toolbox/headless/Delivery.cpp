/*
 * Keeps the outcome in one mutex-guarded state that the copies of a Delivery share, so the copy
 * captured by a posted action can complete the one its poster holds.
 */
#include "platform/toolbox/headless/Delivery.h"

namespace platform::toolbox::headless {

Delivery::Delivery() : state_(std::make_shared<State>()) {}

bool Delivery::done() const {
    std::lock_guard lock(state_->mutex);
    return state_->done;
}

bool Delivery::refused() const {
    std::lock_guard lock(state_->mutex);
    return state_->done && !state_->status;
}

std::optional<OSStatus> Delivery::status() const {
    std::lock_guard lock(state_->mutex);
    return state_->status;
}

bool Delivery::wait(RunLoop::Clock::duration limit) const {
    if (RunLoop::isMainThread())
        return RunLoop::main().runUntil([this] { return done(); }, limit);
    std::unique_lock lock(state_->mutex);
    // Reads the flag directly, because done() would lock the mutex that this thread already holds
    // whenever the predicate is tested.
    return state_->changed.wait_for(lock, limit, [this] { return state_->done; });
}

void Delivery::finish(std::optional<OSStatus> status) const {
    {
        std::lock_guard lock(state_->mutex);
        state_->done = true;
        state_->status = status;
    }
    state_->changed.notify_all();
}

} // namespace platform::toolbox::headless
