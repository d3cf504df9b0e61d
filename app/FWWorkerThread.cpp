#include "app/FWWorkerThread.h"

#include "app/FWUpdater.h"

std::atomic<bool> globOKPressed{true};

namespace {
constexpr std::uint32_t kWorkerPriority = 63;
constexpr int kWorkerPollMilliseconds = 20;
constexpr int kHandOverWaitMilliseconds = 10;
constexpr int kHandOverWaits = 100;
} // namespace

FWWorkerThread::FWWorkerThread(FWUpdater* owner) : OSXUserThread(kWorkerPriority), updater(owner) {}

FWWorkerThread::~FWWorkerThread() = default;

int FWWorkerThread::work(int newJob) {
    for (int waits = 0; job != 0 && waits < kHandOverWaits; ++waits)
        Sleep(kHandOverWaitMilliseconds);
    // With one calling thread, nothing else can fill the slot between this check and the store.
    if (job != 0)
        return 0;
    job = newJob;
    return newJob;
}

void FWWorkerThread::doWork() {
    if (job != kJobUpdate || updater == nullptr)
        return;
    updater->OnButtonFlash();
}

int FWWorkerThread::threadRun() {
    while (!stopRequested) {
        if (job != 0) {
            doWork();
            // Emptied only after doWork returns, so work cannot hand over another job while one
            // runs.
            job = 0;
        } else {
            Sleep(kWorkerPollMilliseconds);
        }
    }
    threadHandle = pthread_t{};
    return 0;
}
