#pragma once

#include "platform/RunLoop.h"
#include "tests/support/Eventually.h"

#include <functional>
#include <gtest/gtest.h>

namespace test_support {

// Runs the main run loop until `done` holds, at most the common limit; whether it came to hold.
inline bool runMainUntil(const std::function<bool()>& done) {
    return platform::RunLoop::main().runUntil(done, kEventuallyLimit);
}

// Runs the main run loop until work posted now has run: whatever was posted to it before, the
// deliveries of the changes made so far among them, has run by then.
inline ::testing::AssertionResult runWorkPostedNow() {
    bool ran = false;
    platform::RunLoop::main().post([&] { ran = true; });
    if (runMainUntil([&] { return ran; }))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "the main run loop did not run posted work in " << kEventuallyLimit.count() << " ms";
}

} // namespace test_support
