#include "os/OSXUserThread.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

using namespace std::chrono_literals;

namespace {

// A worker shaped like the updater's: polls the stop flag and clears the handle as its last step.
class PollingThread : public OSXUserThread {
public:
    PollingThread() : OSXUserThread(63) {}
    ~PollingThread() override = default;

    std::atomic<int> runs{0};

protected:
    int threadRun() override {
        ++runs;
        while (!stopRequested)
            std::this_thread::sleep_for(1ms);
        threadHandle = pthread_t{};
        return 7;
    }
};

// Generous bound so a broken stop protocol fails the test instead of hanging it.
bool endsInTime(const OSXUserThread& thread) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (thread.IsRunning() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    return !thread.IsRunning();
}

bool bodyStarts(const PollingThread& thread, int runs) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (thread.runs < runs && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    return thread.runs == runs;
}

} // namespace

TEST(OSXUserThread, RunsUntilStopIsRequestedAndRefusesASecondStartMeanwhile) {
    PollingThread thread;
    EXPECT_FALSE(thread.IsRunning());

    ASSERT_TRUE(thread.threadStart());
    EXPECT_TRUE(thread.IsRunning());
    ASSERT_TRUE(bodyStarts(thread, 1));

    EXPECT_FALSE(thread.threadStart());
    EXPECT_TRUE(thread.IsRunning());

    thread.threadStop();
    thread.threadStop();
    ASSERT_TRUE(endsInTime(thread));
    EXPECT_EQ(thread.runs, 1);
}

TEST(OSXUserThread, StartAfterTheEndRunsABodyThatFindsTheStopRequested) {
    PollingThread thread;
    thread.threadStop();
    // A body that ends at once races the starter for the handle; it must never end up set.
    for (int start = 1; start <= 300; ++start) {
        ASSERT_TRUE(thread.threadStart()) << "start " << start;
        ASSERT_TRUE(endsInTime(thread)) << "start " << start;
    }
    EXPECT_EQ(thread.runs, 300);
}

TEST(OSXUserThread, EntryRunsTheBodyOfItsArgumentOnlyWhenThereIsOne) {
    EXPECT_EQ(OSXUserThread::entry(nullptr), nullptr);

    PollingThread thread;
    thread.threadStop();
    EXPECT_EQ(OSXUserThread::entry(&thread), reinterpret_cast<void*>(7));
    EXPECT_EQ(thread.runs, 1);
    EXPECT_FALSE(thread.IsRunning());
}
