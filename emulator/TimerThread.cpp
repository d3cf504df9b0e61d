#include "emulator/TimerThread.h"

#include "platform/TimeScale.h"

namespace emulator {

TimerThread::TimerThread() : thread_([this] { run(); }) {}

TimerThread::~TimerThread() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void TimerThread::schedule(Clock::duration delay, Task task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.emplace(Clock::now() + platform::scaled(delay), std::move(task));
    }
    wake_.notify_all();
}

std::size_t TimerThread::pending() const {
    std::lock_guard lock(mutex_);
    return tasks_.size() + (running_ ? 1 : 0);
}

void TimerThread::run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (tasks_.empty()) {
            wake_.wait(lock);
            continue;
        }
        const auto first = tasks_.begin();
        if (first->first > Clock::now()) {
            wake_.wait_until(lock, first->first);
            continue;
        }
        Task task = std::move(first->second);
        tasks_.erase(first);
        running_ = true;
        lock.unlock();
        task();
        lock.lock();
        running_ = false;
    }
}

} // namespace emulator
