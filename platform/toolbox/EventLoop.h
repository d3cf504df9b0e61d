#pragma once

#include "platform/RunLoop.h"
#include "platform/toolbox/ToolboxTypes.h"

#include <map>
#include <memory>
#include <mutex>

using EventLoopTimerProcPtr = void (*)(EventLoopTimerRef timer, void* userData);
using EventLoopTimerUPP = EventLoopTimerProcPtr;

namespace platform::toolbox {

// An installed timer: what it calls and its timer on the run loop.
class EventLoopTimer {
public:
    EventLoopTimer(EventLoopTimerUPP procedure, void* userData)
        : procedure_(procedure), userData_(userData) {}

    void fire() { procedure_(this, userData_); }

private:
    friend class EventLoop;

    EventLoopTimerUPP procedure_;
    void* userData_;
    RunLoop::TimerId id_ = 0;
};

// A toolbox event loop over a run loop. The main event loop is the main thread's run loop
// (`RunLoop::main()`), which every front end dispatches while its event loop runs; it is the
// only toolbox event loop.
class EventLoop {
public:
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    static EventLoop& main();
    [[nodiscard]] RunLoop& runLoop() const { return runLoop_; }

    // The timer stays valid until `remove`, also after a timer without an interval has fired.
    EventLoopTimer* install(RunLoop::Clock::duration firstDelay, RunLoop::Clock::duration interval,
                            EventLoopTimerUPP procedure, void* userData);
    // False when `timer` is not one of this loop's timers. A firing under way keeps the timer
    // alive until it returns.
    bool remove(EventLoopTimer* timer);

private:
    explicit EventLoop(RunLoop& runLoop) : runLoop_(runLoop) {}

    RunLoop& runLoop_;
    std::mutex mutex_;
    std::map<EventLoopTimer*, std::shared_ptr<EventLoopTimer>> timers_;
};

} // namespace platform::toolbox

// The main thread's event loop.
EventLoopRef GetMainEventLoop();

// Main thread: runs the main event loop (the front end's own loop, which dispatches the main run
// loop) until QuitApplicationEventLoop is called.
void RunApplicationEventLoop();
// Makes RunApplicationEventLoop return once the event in hand has been handled. A call while the
// loop is not running is not remembered.
void QuitApplicationEventLoop();

// Any thread: installs a timer on `loop` that calls `procedure(timer, userData)` on the loop's
// thread, first after `fireDelay` seconds, then every `interval` seconds (once when it is 0).
// noErr and the timer in `*outTimer`; paramErr for a null loop, procedure or outTimer, or an
// interval that is negative, not finite or longer than a year.
OSStatus InstallEventLoopTimer(EventLoopRef loop, EventTimerInterval fireDelay,
                               EventTimerInterval interval, EventLoopTimerUPP procedure,
                               void* userData, EventLoopTimerRef* outTimer);
// Any thread: stops the timer and frees it; `timer` is invalid afterwards. A firing already
// under way on the loop's thread finishes with the timer intact. paramErr for a null timer or
// one that is not installed.
OSStatus RemoveEventLoopTimer(EventLoopTimerRef timer);
