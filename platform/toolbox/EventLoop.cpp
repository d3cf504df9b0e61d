/*
 * Puts the toolbox's timer calls on top of the main run loop and hands running and quitting to the
 * linked front end. The C functions check their arguments and convert seconds to clock durations.
 * The loop object then pairs each timer with a run loop timer and owns it in a map until it is
 * removed.
 */
#include "platform/toolbox/EventLoop.h"

#include "platform/toolbox/FrontEnd.h"

#include <chrono>
#include <cmath>
#include <optional>

namespace platform::toolbox {

EventLoop& EventLoop::main() {
    static EventLoop loop(RunLoop::main());
    return loop;
}

EventLoopTimer* EventLoop::install(RunLoop::Clock::duration firstDelay,
                                   RunLoop::Clock::duration interval, EventLoopTimerUPP procedure,
                                   void* userData) {
    auto timer = std::make_shared<EventLoopTimer>(procedure, userData);
    // The lock is held until the id is stored and the map entry exists. A timer that fires at once
    // and removes itself waits here, then finds both.
    std::lock_guard lock(mutex_);
    // The run loop's copy keeps the timer alive through a firing that a removal overtakes.
    timer->id_ = runLoop_.addTimer(firstDelay, interval, [timer] { timer->fire(); });
    timers_.emplace(timer.get(), timer);
    return timer.get();
}

bool EventLoop::remove(EventLoopTimer* timer) {
    std::lock_guard lock(mutex_);
    // The pointer serves only as a key until it is found, so an unknown one is refused without
    // being dereferenced.
    const auto found = timers_.find(timer);
    if (found == timers_.end())
        return false;
    runLoop_.removeTimer(timer->id_);
    timers_.erase(found);
    return true;
}

} // namespace platform::toolbox

namespace {

// Intervals beyond a year are refused rather than overflowing the clock's count.
constexpr EventTimerInterval kLongestInterval = 365.0 * 24 * 3600;

std::optional<platform::RunLoop::Clock::duration> toDuration(EventTimerInterval seconds) {
    // The range is checked before the cast because converting NaN or a huge value to an integer
    // count is undefined. Zero passes.
    if (!std::isfinite(seconds) || seconds < 0 || seconds > kLongestInterval)
        return std::nullopt;
    return std::chrono::duration_cast<platform::RunLoop::Clock::duration>(
        std::chrono::duration<double>(seconds));
}

} // namespace

EventLoopRef GetMainEventLoop() {
    return &platform::toolbox::EventLoop::main();
}

void RunApplicationEventLoop() {
    platform::toolbox::frontEnd().runEventLoop();
}

void QuitApplicationEventLoop() {
    platform::toolbox::frontEnd().quitEventLoop();
}

OSStatus InstallEventLoopTimer(EventLoopRef loop, EventTimerInterval fireDelay,
                               EventTimerInterval interval, EventLoopTimerUPP procedure,
                               void* userData, EventLoopTimerRef* outTimer) {
    const auto firstDelay = toDuration(fireDelay);
    const auto period = toDuration(interval);
    if (!loop || !procedure || !outTimer || !firstDelay || !period)
        return paramErr;
    *outTimer = loop->install(*firstDelay, *period, procedure, userData);
    return noErr;
}

OSStatus RemoveEventLoopTimer(EventLoopTimerRef timer) {
    if (!timer || !platform::toolbox::EventLoop::main().remove(timer))
        return paramErr;
    return noErr;
}
