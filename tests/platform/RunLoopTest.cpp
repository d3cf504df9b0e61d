/*
 * Tests the run loop's thread binding, posted work, timers and quitting. Most tests build a loop
 * of their own and drive it with runUntil, whose time limit turns a missing event into a failure
 * instead of a hang.
 */
#include "platform/RunLoop.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using platform::RunLoop;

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
    // Joining first means that all 100 items are queued before the loop runs, so order needs no
    // lock.
    poster.join();
    ASSERT_TRUE(loop.runUntil([&] { return order.size() == 100; }, 2s));
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(order[static_cast<size_t>(i)], i);
}

TEST(RunLoop, TimerFiresAfterItsFirstDelayThenAtItsInterval) {
    RunLoop loop;
    std::vector<RunLoop::Clock::time_point> firings;
    const auto start = RunLoop::Clock::now();
    const auto id = loop.addTimer(100ms, 30ms, [&] { firings.push_back(RunLoop::Clock::now()); });
    ASSERT_TRUE(loop.runUntil([&] { return firings.size() == 3; }, 2s));
    loop.removeTimer(id);
    // Never early: firing k is due at the first delay plus k intervals after the start.
    for (size_t k = 0; k < firings.size(); ++k)
        EXPECT_GE(firings[k] - start, 100ms + static_cast<int>(k) * 30ms) << "firing " << k;
    // With its only timer removed, the loop has no deadline left to wait for.
    EXPECT_FALSE(loop.timeout().has_value());
}

TEST(RunLoop, OneShotTimerFiresOnceAndRemovedTimerNever) {
    RunLoop loop;
    int once = 0;
    int never = 0;
    // An interval of zero makes the timer fire once.
    loop.addTimer(1ms, 0ms, [&] { ++once; });
    loop.removeTimer(loop.addTimer(1ms, 1ms, [&] { ++never; }));
    // The condition is never true, so the loop runs the full 50 ms and gives extra firings time to
    // show.
    loop.runUntil([] { return false; }, 50ms);
    EXPECT_EQ(once, 1);
    EXPECT_EQ(never, 0);
}

TEST(RunLoop, TimerProcedureMayRemoveItself) {
    RunLoop loop;
    int count = 0;
    RunLoop::TimerId id = 0;
    // The procedure captures id by reference; it runs only inside runUntil, after id has been
    // assigned.
    id = loop.addTimer(1ms, 1ms, [&] {
        ++count;
        loop.removeTimer(id);
    });
    loop.runUntil([] { return false; }, 30ms);
    EXPECT_EQ(count, 1);
}

TEST(RunLoop, QuitFromAHandlerOrAnotherThreadEndsRun) {
    RunLoop loop;
    // Queued before run() starts, so the quit happens from inside the loop.
    loop.post([&] { loop.quit(); });
    loop.run();

    std::atomic<bool> ran{false};
    std::thread quitter([&] {
        std::this_thread::sleep_for(20ms);
        ran = true;
        loop.quit();
    });
    loop.run();
    quitter.join();
    EXPECT_TRUE(ran);
}
