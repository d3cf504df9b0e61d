/*
 * Keeps the reference counts with atomic operations, so that several threads may retain and
 * release one object.
 */
#include "platform/corefoundation/CFBase.h"

CFTypeRef CFRetain(CFTypeRef object) {
    if (object)
        static_cast<const CFObject*>(object)->retainCount_.fetch_add(1, std::memory_order_relaxed);
    return object;
}

void CFRelease(CFTypeRef object) {
    if (!object)
        return;
    auto* counted = const_cast<CFObject*>(static_cast<const CFObject*>(object));
    // fetch_sub returns the count before the decrement: 1 means the last reference just went.
    if (counted->retainCount_.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete counted;
}
