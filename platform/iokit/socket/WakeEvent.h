#pragma once

namespace platform::iokit {

// A file descriptor that becomes readable when any thread signals it, so that a thread waiting
// in poll on its sockets can be woken without a timeout.
class WakeEvent {
public:
    WakeEvent();
    ~WakeEvent();
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;

    [[nodiscard]] int fd() const { return fd_; }
    // Any thread.
    void signal() const;
    // The waiting thread, once woken: readable again only after the next signal.
    void clear() const;

private:
    int fd_;
};

} // namespace platform::iokit
