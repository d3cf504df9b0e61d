#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace emulator {

// The emulator's own thread: runs each scheduled task once, when it is due, tasks due at the
// same time in the order they were scheduled. Tasks run without the timer's lock, so they may
// schedule more. Tasks still waiting when the timer is destroyed are dropped. Delays are on the
// executable's time scale (platform/TimeScale.h), as a device's own timing would be.
class TimerThread {
public:
    using Clock = std::chrono::steady_clock;
    using Task = std::function<void()>;

    TimerThread();
    ~TimerThread();
    TimerThread(const TimerThread&) = delete;
    TimerThread& operator=(const TimerThread&) = delete;

    void schedule(Clock::duration delay, Task task);
    // The tasks scheduled and not yet finished, the one running included: once it is 0, whatever
    // was scheduled so far has happened, so a test can tell that nothing more will.
    [[nodiscard]] std::size_t pending() const;

private:
    void run();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::multimap<Clock::time_point, Task> tasks_;
    bool running_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace emulator
