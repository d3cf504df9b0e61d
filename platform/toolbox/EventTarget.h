#pragma once

#include "platform/toolbox/ToolboxTypes.h"

#include <memory>
#include <mutex>
#include <vector>

using EventHandlerProcPtr = OSStatus (*)(EventHandlerCallRef call, EventRef event, void* userData);
using EventHandlerUPP = EventHandlerProcPtr;

namespace platform::toolbox {

// The handler-call reference a handler is given: which target is delivering which event.
struct HandlerCall {
    EventTarget* target;
    Event* event;
};

struct InstalledHandler {
    EventHandlerUPP handler;
    std::vector<EventTypeSpec> types;
    void* userData;
};

// Where handlers wait for events: each window has one. Handlers are asked newest first; the
// first whose result is not eventNotHandledErr ends the delivery.
class EventTarget {
public:
    EventTarget() = default;
    EventTarget(const EventTarget&) = delete;
    EventTarget& operator=(const EventTarget&) = delete;

    InstalledHandler* install(EventHandlerUPP handler, std::vector<EventTypeSpec> types,
                              void* userData);
    // Main thread: delivers `event`; eventNotHandledErr when no handler took it. Handlers may
    // install further handlers while it runs; those see the next event.
    OSStatus deliver(Event& event);

private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<InstalledHandler>> handlers_;
};

} // namespace platform::toolbox

// Installs `handler` on `target` for `numTypes` event types from `list`; it is called on the
// main thread with `userData` for every event of those types sent to the target, for the life of
// the target. noErr, and the handler's reference in `*outRef` when that is not null; paramErr
// for a null target, handler or list, or no types.
OSStatus InstallEventHandler(EventTargetRef target, EventHandlerUPP handler, ItemCount numTypes,
                             const EventTypeSpec* list, void* userData, EventHandlerRef* outRef);
