#pragma once

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

namespace test_support {

// Generous: a wait returns as soon as its condition holds, so the deadline only turns a hang
// into a failure, and a slow machine (or a sanitizer) must never reach it.
inline constexpr std::chrono::milliseconds kEventuallyLimit{10000};
// Often enough that the emulator's steps of a few ms are seen at once, seldom enough that the
// threads awaited keep the processor.
inline constexpr std::chrono::milliseconds kEventuallyPoll{2};

// Succeeds once `done` holds, asking again every kEventuallyPoll; fails, naming the deadline, when
// it still does not once `limit` has passed. ASSERT_TRUE(eventually([&] { ... })) prints the
// condition awaited and how long it was given.
inline ::testing::AssertionResult
eventually(const std::function<bool()>& done,
           std::chrono::steady_clock::duration limit = kEventuallyLimit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return ::testing::AssertionFailure()
                   << "still false after "
                   << std::chrono::duration_cast<std::chrono::milliseconds>(limit).count() << " ms";
        std::this_thread::sleep_for(kEventuallyPoll);
    }
    return ::testing::AssertionSuccess();
}

} // namespace test_support
