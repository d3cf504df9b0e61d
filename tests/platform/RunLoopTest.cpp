#include "platform/RunLoop.h"

#include "tests/support/Eventually.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using platform::RunLoop;
using test_support::kEventuallyLimit;

TEST(RunLoop, MainThreadSeesTheMainLoopAndOtherThreadsTheirOwn) {
    EXPECT_TRUE(RunLoop::isMainThread());
    EXPECT_EQ(&RunLoop::current(), &RunLoop::main());
    RunLoop* other = nullptr;
    std::thread([&] { other = &RunLoop::current(); }).join();
    EXPECT_NE(other, &RunLoop::main());
}

TEST(RunLoop, WorkPostedFromAnotherThreadRunsOnTheLoopThreadInOrder) {
    RunLoop loop;
    std::vector<int> order;
    std::thread poster([&] {
        for (int i = 0; i < 100; ++i)
            loop.post([&order, i] { order.push_back(i); });
    });
    poster.join();
    ASSERT_TRUE(loop.runUntil([&] { return order.size() == 100; }, kEventuallyLimit));
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(order[static_cast<size_t>(i)], i);
}

TEST(RunLoop, TimerFiresAfterItsFirstDelayThenAtItsInterval) {
    RunLoop loop;
    std::vector<RunLoop::Clock::time_point> firings;
    const auto start = RunLoop::Clock::now();
    const auto id = loop.addTimer(100ms, 30ms, [&] { firings.push_back(RunLoop::Clock::now()); });
    ASSERT_TRUE(loop.runUntil([&] { return firings.size() == 3; }, kEventuallyLimit));
    loop.removeTimer(id);
    // Never early: firing k is due at the first delay plus k intervals after the start.
    for (size_t k = 0; k < firings.size(); ++k)
        EXPECT_GE(firings[k] - start, 100ms + static_cast<int>(k) * 30ms) << "firing " << k;
    EXPECT_FALSE(loop.timeout().has_value());
}

// Timers fire in the order they are due: once a later one has fired, an earlier one that was
// going to fire has fired.
TEST(RunLoop, OneShotTimerFiresOnceAndRemovedTimerNever) {
    RunLoop loop;
    int once = 0;
    int never = 0;
    bool later = false;
    loop.addTimer(1ms, 0ms, [&] { ++once; });
    loop.removeTimer(loop.addTimer(1ms, 1ms, [&] { ++never; }));
    loop.addTimer(20ms, 0ms, [&] { later = true; });
    ASSERT_TRUE(loop.runUntil([&] { return later; }, kEventuallyLimit))
        << "the timer due at 20 ms fired";
    EXPECT_EQ(once, 1);
    EXPECT_EQ(never, 0);
}

TEST(RunLoop, TimerProcedureMayRemoveItself) {
    RunLoop loop;
    int count = 0;
    bool later = false;
    RunLoop::TimerId id = 0;
    id = loop.addTimer(1ms, 1ms, [&] {
        ++count;
        loop.removeTimer(id);
    });
    loop.addTimer(20ms, 0ms, [&] { later = true; });
    ASSERT_TRUE(loop.runUntil([&] { return later; }, kEventuallyLimit))
        << "the timer due at 20 ms fired";
    EXPECT_EQ(count, 1);
}

// A run that the quit never reaches is ended by a backstop timer, so that the test fails instead
// of hanging.
TEST(RunLoop, QuitFromAHandlerOrAnotherThreadEndsRun) {
    RunLoop loop;
    std::atomic<bool> backstop{false};
    const auto backstopTimer = loop.addTimer(10s, 10s, [&] {
        backstop = true;
        loop.quit();
    });
    loop.post([&] { loop.quit(); });
    loop.run();
    EXPECT_FALSE(backstop) << "run still ran 10 s after a handler's quit";

    // A quit before run is not remembered: the other thread quits once the loop runs.
    std::atomic<bool> running{false};
    loop.post([&] { running = true; });
    std::thread quitter([&] {
        if (test_support::eventually([&] { return running.load(); }))
            loop.quit();
    });
    loop.run();
    quitter.join();
    EXPECT_TRUE(running);
    EXPECT_FALSE(backstop) << "run still ran 10 s after another thread's quit";
    loop.removeTimer(backstopTimer);
}
