/*
 * Maps the run-loop calls onto the calling thread's RunLoop and passes the adding and removing of
 * sources to the shared IORegistry, once the arguments have been checked.
 */
#include "platform/iokit/CFRunLoop.h"

#include "platform/iokit/IORegistry.h"

#include <cstring>

using platform::iokit::IORegistry;

const CFRunLoopMode kCFRunLoopDefaultMode = "kCFRunLoopDefaultMode";

namespace {

bool isDefaultMode(CFRunLoopMode mode) {
    // Compares the text, so an equal string at another address matches too.
    return mode && std::strcmp(mode, kCFRunLoopDefaultMode) == 0;
}

} // namespace

CFRunLoopRef CFRunLoopGetCurrent() {
    return &platform::RunLoop::current();
}

void CFRunLoopAddSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode) {
    if (rl && source && isDefaultMode(mode))
        IORegistry::shared().addSource(*rl, source);
}

void CFRunLoopRemoveSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode) {
    if (rl && source && isDefaultMode(mode))
        IORegistry::shared().removeSource(*rl, source);
}
