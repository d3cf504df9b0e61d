#pragma once

namespace platform::toolbox::terminal {

// What wakes the terminal's event loop besides the run loop and the keyboard: a change of the
// window's model made on any thread, a quit request, a signal. An eventfd; readable once
// notified until drained.
class Wakeup {
public:
    Wakeup();
    ~Wakeup();
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;

    [[nodiscard]] int fd() const { return fd_; }
    // Any thread, and signal handlers (it only writes to the eventfd).
    void notify() const;
    // Loop thread: reads the count back, so that the next poll sleeps again.
    void drain() const;

private:
    int fd_;
};

} // namespace platform::toolbox::terminal
