#include "os/OSXUserThread.h"

#include "tests/support/Eventually.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

using namespace std::chrono_literals;
using test_support::eventually;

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

// eventually's deadline makes a broken stop protocol fail the test instead of hanging it.
::testing::AssertionResult endsInTime(const OSXUserThread& thread) {
    return eventually([&] { return !thread.IsRunning(); });
}

} // namespace

TEST(OSXUserThread, RunsUntilStopIsRequestedAndRefusesASecondStartMeanwhile) {
    PollingThread thread;
    EXPECT_FALSE(thread.IsRunning());

    ASSERT_TRUE(thread.threadStart());
    EXPECT_TRUE(thread.IsRunning());
    ASSERT_TRUE(eventually([&] { return thread.runs >= 1; }));
    ASSERT_EQ(thread.runs, 1);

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
