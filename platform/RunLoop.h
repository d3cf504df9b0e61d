#pragma once

#include "platform/WakeEvent.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace platform {

// A thread's run loop: a queue of work that any thread may post to, plus timers, both run on the
// loop's own thread. The main thread's loop is the toolbox's main event loop and the run loop
// through which device notifications are delivered.
//
// A front end either lets `run` drive the loop or drives it from its own event loop: it waits
// until `wakeFd` is readable or `timeout` has passed, then calls `dispatch`.
class RunLoop {
public:
    using Clock = std::chrono::steady_clock;
    using Task = std::function<void()>;
    using TimerId = std::uint64_t;

    RunLoop() = default;
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    // The loop of the process's main thread.
    static RunLoop& main();
    // The loop of the calling thread: `main()` on the main thread, a loop of its own elsewhere.
    static RunLoop& current();
    [[nodiscard]] static bool isMainThread();

    // Any thread: runs `task` on the loop's thread, after the work posted before it.
    void post(Task task);

    // Any thread: runs `task` after `firstDelay`, then every `interval` (once if it is zero).
    // Ids are never reused, so removing a timer that has already ended is harmless.
    TimerId addTimer(Clock::duration firstDelay, Clock::duration interval, Task task);
    void removeTimer(TimerId id);

    // Loop thread: dispatches until `quit` is called. A quit before `run` is not remembered.
    void run();
    // Any thread: makes `run` return once the work in hand has been dispatched.
    void quit();
    // Loop thread: dispatches until `done()` holds or `limit` has passed; returns `done()`.
    // Tests use it to wait for what the loop delivers.
    bool runUntil(const std::function<bool()>& done, Clock::duration limit);

    // For front ends that drive the loop themselves.
    [[nodiscard]] int wakeFd() const { return wake_.fd(); }
    // How long the loop may sleep before a timer is due; nothing when no timer is set.
    [[nodiscard]] std::optional<Clock::duration> timeout() const;
    // Runs the posted work and the timers that are due. Work posted meanwhile waits for the next
    // call, so a task that posts itself cannot starve the rest.
    void dispatch();

private:
    struct Timer {
        Clock::time_point due;
        Clock::duration interval;
        std::shared_ptr<Task> task;
    };

    void waitForWork(std::optional<Clock::duration> limit);
    void runDueTimers();

    mutable std::mutex mutex_;
    std::deque<Task> tasks_;
    std::map<TimerId, Timer> timers_;
    TimerId nextTimerId_ = 1;
    bool quitRequested_ = false;
    WakeEvent wake_;
};

} // namespace platform
