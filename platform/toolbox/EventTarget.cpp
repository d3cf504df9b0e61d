/*
 * Keeps the handlers installed on a target and offers them each delivered event. Delivery works on
 * a copy of the handler list and runs from the newest to the oldest, until one returns something
 * other than eventNotHandledErr. That status, errors included, goes back to the sender.
 */
#include "platform/toolbox/EventTarget.h"

#include "platform/toolbox/Event.h"

#include <algorithm>

namespace platform::toolbox {

InstalledHandler* EventTarget::install(EventHandlerUPP handler, std::vector<EventTypeSpec> types,
                                       void* userData) {
    auto installed =
        std::make_shared<InstalledHandler>(InstalledHandler{handler, std::move(types), userData});
    std::lock_guard lock(mutex_);
    handlers_.push_back(installed);
    return installed.get();
}

OSStatus EventTarget::deliver(Event& event) {
    // Handlers run without the lock, so one may install another on this target without
    // deadlocking. The shared pointers in the copy keep the entries alive meanwhile.
    std::vector<std::shared_ptr<InstalledHandler>> handlers;
    {
        std::lock_guard lock(mutex_);
        handlers = handlers_;
    }
    // This lives on the stack, so a handler must not keep the call reference after it returns.
    HandlerCall call{this, &event};
    for (auto it = handlers.rbegin(); it != handlers.rend(); ++it) {
        const InstalledHandler& installed = **it;
        const bool wanted =
            std::any_of(installed.types.begin(), installed.types.end(), [&](EventTypeSpec type) {
                return type.eventClass == event.eventClass() && type.eventKind == event.eventKind();
            });
        if (!wanted)
            continue;
        if (const OSStatus status = installed.handler(&call, &event, installed.userData);
            status != eventNotHandledErr)
            return status;
    }
    return eventNotHandledErr;
}

} // namespace platform::toolbox

OSStatus InstallEventHandler(EventTargetRef target, EventHandlerUPP handler, ItemCount numTypes,
                             const EventTypeSpec* list, void* userData, EventHandlerRef* outRef) {
    if (!target || !handler || !list || numTypes == 0)
        return paramErr;
    // The braces copy the type list, so the caller's array may go away afterwards.
    EventHandlerRef installed = target->install(handler, {list, list + numTypes}, userData);
    if (outRef)
        *outRef = installed;
    return noErr;
}
