#pragma once

#include "platform/RunLoop.h"

#include <glib.h>

namespace platform::toolbox::gtk {

// Lets the GLib main context drive a RunLoop while the source is alive: the context wakes when
// the loop's wake descriptor becomes readable (work posted from any thread) or when its next timer
// is due, and then dispatches the loop on the context's thread.
class RunLoopSource {
public:
    explicit RunLoopSource(RunLoop& loop);
    ~RunLoopSource();
    RunLoopSource(const RunLoopSource&) = delete;
    RunLoopSource& operator=(const RunLoopSource&) = delete;

private:
    GSource* source_;
};

} // namespace platform::toolbox::gtk
