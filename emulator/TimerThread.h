#pragma once

#include <chrono>
#include <condition_variable>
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

private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::multimap<Clock::time_point, Task> tasks_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace emulator
