#pragma once

#include "platform/RunLoop.h"
#include "platform/toolbox/ToolboxTypes.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace platform::toolbox::headless {

// The outcome of an action that a test posted to the main event loop: pending until the loop has
// carried it out, then either delivered (with the handlers' status) or refused (a hidden or
// disabled button, a menu item that does not exist).
class Delivery {
public:
    Delivery();

    // Pending until the main loop has run the action.
    [[nodiscard]] bool done() const;
    [[nodiscard]] bool refused() const;
    // The handlers' status once delivered; nothing while pending or when refused.
    [[nodiscard]] std::optional<OSStatus> status() const;

    // Waits until done, at most `limit`; returns `done()`. On the main thread it dispatches
    // `RunLoop::main()` meanwhile, so that the action can run.
    bool wait(RunLoop::Clock::duration limit) const;

    // The main loop's side.
    void finish(std::optional<OSStatus> status) const;

private:
    struct State {
        mutable std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
        std::optional<OSStatus> status;
    };
    std::shared_ptr<State> state_;
};

} // namespace platform::toolbox::headless
