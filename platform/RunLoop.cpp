/*
 * Runs posted tasks and due timers on the loop's thread. Posting, adding a timer and quitting
 * change the shared state under the mutex and then signal an eventfd, which ends the loop's poll.
 * Each round of run or runUntil dispatches, checks whether to end, and sleeps until a signal or
 * the next due time. Tasks and timer procedures run with the mutex unlocked, so they may call back
 * into the loop.
 */
#include "platform/RunLoop.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace platform {

RunLoop& RunLoop::main() {
    static RunLoop loop;
    return loop;
}

bool RunLoop::isMainThread() {
    // On Linux the main thread's id equals the process id.
    return syscall(SYS_gettid) == getpid();
}

RunLoop& RunLoop::current() {
    if (isMainThread())
        return main();
    // Destroyed when its thread ends, so no other thread may use the reference after that.
    thread_local RunLoop loop;
    return loop;
}

void RunLoop::post(Task task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.signal();
}

RunLoop::TimerId RunLoop::addTimer(Clock::duration firstDelay, Clock::duration interval,
                                   Task task) {
    TimerId id;
    {
        std::lock_guard lock(mutex_);
        id = nextTimerId_++;
        timers_.emplace(id, Timer{Clock::now() + firstDelay, interval,
                                  std::make_shared<Task>(std::move(task))});
    }
    wake_.signal();
    return id;
}

// Needs no signal: a loop sleeping towards the removed timer at worst wakes once for nothing. A
// procedure already running finishes, because runDueTimers holds its own reference to the task.
void RunLoop::removeTimer(TimerId id) {
    std::lock_guard lock(mutex_);
    timers_.erase(id);
}

void RunLoop::run() {
    {
        std::lock_guard lock(mutex_);
        quitRequested_ = false;
    }
    for (;;) {
        dispatch();
        {
            std::lock_guard lock(mutex_);
            if (quitRequested_)
                return;
        }
        waitForWork(timeout());
    }
}

void RunLoop::quit() {
    {
        std::lock_guard lock(mutex_);
        quitRequested_ = true;
    }
    wake_.signal();
}

bool RunLoop::runUntil(const std::function<bool()>& done, Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        // Comes before both checks, so even a limit of zero dispatches once and asks done().
        dispatch();
        if (done())
            return true;
        const auto now = Clock::now();
        if (now >= deadline)
            return false;
        auto wait = deadline - now;
        // With 500 ms left and a timer due in 20 ms, the wait is 20 ms.
        if (auto next = timeout(); next && *next < wait)
            wait = *next;
        waitForWork(wait);
    }
}

std::optional<RunLoop::Clock::duration> RunLoop::timeout() const {
    std::lock_guard lock(mutex_);
    if (!tasks_.empty())
        return Clock::duration::zero();
    std::optional<Clock::duration> soonest;
    const auto now = Clock::now();
    for (const auto& [id, timer] : timers_) {
        const auto left = timer.due > now ? timer.due - now : Clock::duration::zero();
        if (!soonest || left < *soonest)
            soonest = left;
    }
    return soonest;
}

void RunLoop::dispatch() {
    // Must come before the queue is taken: a task posted after the swap then leaves the eventfd
    // readable. Clearing later could swallow that signal.
    wake_.clear();
    std::deque<Task> batch;
    {
        std::lock_guard lock(mutex_);
        batch.swap(tasks_);
    }
    for (auto& task : batch)
        task();
    runDueTimers();
}

void RunLoop::runDueTimers() {
    // Collect first: a timer procedure may add or remove timers, itself included.
    std::vector<std::pair<TimerId, std::shared_ptr<Task>>> due;
    {
        std::lock_guard lock(mutex_);
        const auto now = Clock::now();
        for (auto& [id, timer] : timers_)
            if (timer.due <= now)
                due.emplace_back(id, timer.task);
    }
    for (auto& [id, task] : due) {
        {
            std::lock_guard lock(mutex_);
            // Looked up again by id, because the mutex was free while earlier procedures ran.
            auto it = timers_.find(id);
            if (it == timers_.end())
                continue; // removed by an earlier procedure of this round
            Timer& timer = it->second;
            // A one-shot timer is erased before its task runs; the shared pointer in `due` keeps
            // the task alive.
            if (timer.interval == Clock::duration::zero()) {
                timers_.erase(it);
            } else {
                // A late loop skips missed firings instead of running them in a burst.
                timer.due += timer.interval;
                // Due at 100 with interval 10, the timer moves to 110; if it is already 135, the
                // next firing is 145, not 140.
                if (const auto now = Clock::now(); timer.due <= now)
                    timer.due = now + timer.interval;
            }
        }
        (*task)();
    }
}

void RunLoop::waitForWork(std::optional<Clock::duration> limit) {
    // -1 makes poll wait without a limit. A limit of 1.2 ms becomes 2.
    int ms = -1;
    if (limit) {
        using namespace std::chrono;
        // Round up so that a timer is never woken for a moment before it is due.
        ms = static_cast<int>(ceil<milliseconds>(*limit).count());
    }
    pollfd fd{wake_.fd(), POLLIN, 0};
    // The result does not matter: after a signal, a timeout or an interruption the callers go
    // round and check again.
    poll(&fd, 1, ms);
}

} // namespace platform
