#pragma once

namespace platform {

// An eventfd that becomes readable when any thread or signal handler signals it, so that a
// thread waiting in poll can be woken without a timeout.
class WakeEvent {
public:
    WakeEvent();
    ~WakeEvent();
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;

    [[nodiscard]] int fd() const { return fd_; }
    // Any thread, and signal handlers (it only writes to the eventfd).
    void signal() const;
    // The waiting thread, once woken: readable again only after the next signal.
    void clear() const;

private:
    int fd_;
};

} // namespace platform
