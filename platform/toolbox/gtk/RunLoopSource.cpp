#include "platform/toolbox/gtk/RunLoopSource.h"

#include <algorithm>
#include <chrono>
#include <climits>

namespace platform::toolbox::gtk {

namespace {

// GLib allocates the source with room for these fields behind its own header.
struct LoopSource {
    GSource base;
    RunLoop* loop;
    gpointer wakeTag;
};

LoopSource& loopSource(GSource* source) {
    return *reinterpret_cast<LoopSource*>(source);
}

// Milliseconds until the loop's next timer, rounded up so that it is never dispatched a moment
// early; -1 when no timer is set.
gint timeoutMilliseconds(const RunLoop& loop) {
    const auto left = loop.timeout();
    if (!left)
        return -1;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*left).count();
    return static_cast<gint>(std::clamp<decltype(ms)>(ms, 0, INT_MAX));
}

gboolean prepare(GSource* source, gint* timeout) {
    *timeout = timeoutMilliseconds(*loopSource(source).loop);
    return *timeout == 0;
}

gboolean check(GSource* source) {
    LoopSource& self = loopSource(source);
    if (g_source_query_unix_fd(source, self.wakeTag) & G_IO_IN)
        return TRUE;
    return timeoutMilliseconds(*self.loop) == 0;
}

gboolean dispatch(GSource* source, GSourceFunc, gpointer) {
    loopSource(source).loop->dispatch();
    return G_SOURCE_CONTINUE;
}

GSourceFuncs loopSourceFuncs = {prepare, check, dispatch, nullptr, nullptr, nullptr};

} // namespace

RunLoopSource::RunLoopSource(RunLoop& loop)
    : source_(g_source_new(&loopSourceFuncs, sizeof(LoopSource))) {
    LoopSource& self = loopSource(source_);
    self.loop = &loop;
    self.wakeTag = g_source_add_unix_fd(source_, loop.wakeFd(), G_IO_IN);
    g_source_set_name(source_, "toolbox run loop");
    g_source_attach(source_, nullptr);
}

RunLoopSource::~RunLoopSource() {
    g_source_destroy(source_);
    g_source_unref(source_);
}

} // namespace platform::toolbox::gtk
