#pragma once

#include "os/OSXUserThread.h"

#include <atomic>
#include <cstdint>

class FWUpdater;

// Set true by the 'pbok' command; an OK prompt sets it false before it waits for it.
extern std::atomic<bool> globOKPressed;

// The worker thread: polls every 20 ms for a job and runs it. Job 1 is the update procedure;
// any other non-zero job is taken and does nothing. A stop request is seen only between jobs.
class FWWorkerThread final : public OSXUserThread {
public:
    // The update procedure's job.
    static constexpr std::int32_t kJobUpdate = 1;

    explicit FWWorkerThread(FWUpdater* owner);
    ~FWWorkerThread() override;

    // Main thread: hands `job` over once the previous one is done, waiting at most 1 s for that;
    // `job`, or 0 when the request was dropped.
    int work(int newJob);
    // Runs the pending job once: job kJobUpdate runs the update procedure, which ends with the
    // updater idle.
    void doWork();

protected:
    int threadRun() override;

private:
    FWUpdater* const updater;
    // Set non-zero by the main thread, cleared by the worker once the job has run.
    std::atomic<std::int32_t> job{0};
};
