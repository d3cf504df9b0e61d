/*
 * Collects frames under a mutex until the loop takes them all at once.
 */
#include "emulator/daemon/Outbox.h"

#include <utility>

namespace emulator::daemon {

void Outbox::put(std::span<const std::uint8_t> frame) {
    std::lock_guard lock(mutex_);
    // Overflow is final: even after a take, later frames are refused, as the stream already has a
    // gap.
    if (overflowed_ || bytes_.size() + frame.size() > kLimit) {
        overflowed_ = true;
        bytes_.clear();
        return;
    }
    bytes_.insert(bytes_.end(), frame.begin(), frame.end());
}

std::vector<std::uint8_t> Outbox::take() {
    std::lock_guard lock(mutex_);
    return std::exchange(bytes_, {});
}

bool Outbox::overflowed() const {
    std::lock_guard lock(mutex_);
    return overflowed_;
}

std::size_t Outbox::size() const {
    std::lock_guard lock(mutex_);
    return bytes_.size();
}

} // namespace emulator::daemon
