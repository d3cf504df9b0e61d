#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace emulator::daemon {

// The frames waiting to go to one client. The driver's events are put in from whichever thread
// delivers them, the answers from the daemon's loop; the loop takes them out and sends them.
// A client that lets more than kLimit bytes pile up is not reading: it overflows and is dropped.
class Outbox {
public:
    static constexpr std::size_t kLimit = 4 * 1024 * 1024;

    void put(std::span<const std::uint8_t> frame);
    // Everything put in so far, in order.
    [[nodiscard]] std::vector<std::uint8_t> take();
    [[nodiscard]] bool overflowed() const;
    // Bytes waiting, not yet taken.
    [[nodiscard]] std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::uint8_t> bytes_;
    bool overflowed_ = false;
};

} // namespace emulator::daemon
