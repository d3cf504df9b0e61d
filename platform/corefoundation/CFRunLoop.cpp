/*
 * Passes run-loop calls on to the source itself, which carries out joining and leaving; null
 * arguments and other modes stop here.
 */
#include "platform/corefoundation/CFRunLoop.h"

#include <cstring>

const CFRunLoopMode kCFRunLoopDefaultMode = "kCFRunLoopDefaultMode";

namespace {

bool isDefaultMode(CFRunLoopMode mode) {
    // Compares the text, so a caller's own copy of the mode's name matches too.
    return mode && std::strcmp(mode, kCFRunLoopDefaultMode) == 0;
}

} // namespace

CFRunLoopRef CFRunLoopGetCurrent() {
    return &platform::RunLoop::current();
}

void CFRunLoopAddSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode) {
    if (rl && source && isDefaultMode(mode))
        source->addTo(*rl);
}

void CFRunLoopRemoveSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode) {
    if (rl && source && isDefaultMode(mode))
        source->removeFrom(*rl);
}
