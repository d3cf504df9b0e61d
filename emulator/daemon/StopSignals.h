#pragma once

namespace emulator::daemon {

// SIGINT, SIGTERM and SIGHUP as a readable descriptor, so that the daemon's loop ends cleanly on
// them. Made before any other thread starts: it blocks the three signals in the calling thread, and
// every thread started after inherits that. Destroying it takes the signals that arrived and
// unblocks the three again.
class StopSignals {
public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    [[nodiscard]] int fd() const { return fd_; }

private:
    int fd_;
};

} // namespace emulator::daemon
