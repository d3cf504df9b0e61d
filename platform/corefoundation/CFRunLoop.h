#pragma once

#include "platform/RunLoop.h"
#include "platform/corefoundation/CFBase.h"

// The Core Foundation run-loop calls through which IOKit notifications reach the program. A run
// loop is the calling thread's platform::RunLoop; on the main thread it is the main event loop.

using CFRunLoopRef = platform::RunLoop*;

// A run-loop source: a counted CF object owned by whatever feeds it (here always an IOKit
// notification port, IONotificationPortGetRunLoopSource), which decides what being on a run
// loop means for its work.
class CFRunLoopSource : public CFObject {
public:
    virtual void addTo(platform::RunLoop& loop) = 0;
    virtual void removeFrom(platform::RunLoop& loop) = 0;
};
using CFRunLoopSourceRef = CFRunLoopSource*;

// Run-loop modes are compared by their text. Only the default mode exists.
using CFRunLoopMode = const char*;
extern const CFRunLoopMode kCFRunLoopDefaultMode;

// The run loop of the calling thread (platform::RunLoop::current()); never null.
CFRunLoopRef CFRunLoopGetCurrent();

// Makes `source` deliver its work on `rl`: from now on every notification of the source's port is
// run on the thread of `rl`, and on no other. Notifications that arrived while the source was on no
// run loop are delivered then. A source is on at most one run loop: adding it to another moves it.
// A null argument, or a mode other than kCFRunLoopDefaultMode, changes nothing. The source must
// stay alive while it is added (the port that owns it must not be destroyed meanwhile).
void CFRunLoopAddSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode);

// Stops `source` delivering on `rl`; notifications that arrive meanwhile wait until it is added
// again. Does nothing when the source is not on `rl`, for a null argument or another mode.
void CFRunLoopRemoveSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode);
