#pragma once

#include <atomic>
#include <cstdint>
#include <pthread.h>

// Base of a long-running background thread. The thread is detached; its body is `threadRun`,
// which a subclass writes as a loop that ends once `stopRequested` is set and, as its very last
// access to the object, sets `threadHandle` back to null. The owner stops the thread with
// `threadStop` and then polls `IsRunning` until it is false; only then may it destroy the object,
// because the destructor only requests the stop and never waits.
//
// Priorities are Mach scheduling priorities. Linux has no Mach thread policy: `SetPriority` only
// records the request, and `getThreadPriority` reports the static priority that the thread's
// scheduling policy gives it (0 for normal threads), or 0 if it cannot be read.
class OSXUserThread {
public:
    explicit OSXUserThread(std::uint32_t priority);
    // Kept for callers written against the four-argument form; none of the arguments has an
    // effect and the requested priority is 63.
    OSXUserThread(std::uint32_t, std::uint32_t, std::uint32_t, bool);
    virtual ~OSXUserThread();

    OSXUserThread(const OSXUserThread&) = delete;
    OSXUserThread& operator=(const OSXUserThread&) = delete;

    // False if a thread already exists or cannot be created; `threadHandle` is then unchanged.
    bool threadStart();
    // Requests the stop and returns at once.
    void threadStop();
    [[nodiscard]] bool IsRunning() const;
    void SetPriority(std::uint32_t newPriority);

    static std::uint32_t getThreadPriority(pthread_t thread);
    // The thread's start routine: runs `threadRun` on the object `arg` points to and returns its
    // result as the exit value; a null `arg` returns null and runs nothing.
    static void* entry(void* arg);

protected:
    virtual int threadRun() = 0;

    // Written by the owner, polled by the body.
    std::atomic<bool> stopRequested{false};
    // Set by `threadStart`, cleared by the body as its last step, read by `IsRunning`.
    std::atomic<pthread_t> threadHandle{};
    std::uint32_t basePriority;
    std::uint32_t priority;

private:
    // Holds a new thread at its start until `threadStart` has published its handle and read its
    // priority back, so the body's clearing of the handle is never overwritten by the starter and
    // the handle is never used after a detached thread has ended.
    std::atomic<bool> startPending{false};
};
