/*
 * Takes sightings of devices from callers and hands them, in arrival order, to the history on one
 * background thread. deviceSeen queues under the mutex and starts the thread if none runs; the
 * thread takes out the oldest sighting and releases the mutex for the file work. The destructor
 * asks it to stop, then joins or detaches it depending on whether it finishes in time.
 */
#include "app/FWLateReturns.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

struct FWLateReturns::Queue {
    struct Sighting {
        std::string serial;
        std::string firmware;
        std::chrono::system_clock::time_point seen;
    };
    std::mutex mutex;
    std::condition_variable changed;
    // Under mutex.
    std::deque<Sighting> sightings;
    bool stopping = false;
    bool finished = false;
    std::thread thread;
};

FWLateReturns::FWLateReturns(FWUpdateHistory history)
    : history_(std::move(history)), queue_(std::make_shared<Queue>()) {}

FWLateReturns::~FWLateReturns() {
    std::unique_lock lock(queue_->mutex);
    if (!queue_->thread.joinable())
        return;
    queue_->stopping = true;
    queue_->changed.notify_all();
    const bool finished =
        queue_->changed.wait_for(lock, history_.appendWait(), [&] { return queue_->finished; });
    lock.unlock();
    // The thread holds the queue, never this object: left waiting for the file, it does no harm.
    if (finished)
        queue_->thread.join();
    else
        queue_->thread.detach();
}

void FWLateReturns::deviceSeen(const std::string& serial, const std::string& firmware) {
    if (serial.empty() || firmware.empty())
        return;
    const std::lock_guard lock(queue_->mutex);
    queue_->sightings.push_back({serial, firmware, std::chrono::system_clock::now()});
    queue_->changed.notify_all();
    if (queue_->thread.joinable())
        return;
    // Copies of the queue pointer and the history keep a detached thread's data alive.
    const auto settle = [queue = queue_, history = history_] {
        std::unique_lock held(queue->mutex);
        for (;;) {
            queue->changed.wait(held, [&] { return queue->stopping || !queue->sightings.empty(); });
            // Stopping alone does not end the loop: sightings still queued are settled first.
            if (queue->sightings.empty())
                break;
            const Queue::Sighting sighting = std::move(queue->sightings.front());
            queue->sightings.pop_front();
            // Held during the file work, the mutex would block deviceSeen for as long.
            held.unlock();
            (void)history.completeLateReturn(sighting.serial, sighting.firmware, sighting.seen,
                                             stderr);
            held.lock();
        }
        queue->finished = true;
        queue->changed.notify_all();
    };
    try {
        // The mutex is still held here, so the new thread waits at its first lock until this
        // assignment is done.
        queue_->thread = std::thread(settle);
    } catch (const std::system_error&) {
        // No thread to spare: this sighting is dropped, and the next one tries again.
        queue_->sightings.clear();
    }
}
