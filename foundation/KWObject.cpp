#include "foundation/KWObject.h"

std::int32_t KWObject::compare(const KWObject&) const {
    return 0;
}

void KWObject::onCommand(std::int32_t, std::int32_t) {}

bool KWObject::isEqual(const KWObject&) const {
    return true;
}

void KWObject::incReferences() {
    references.fetch_add(1, std::memory_order_relaxed);
}

void KWObject::decReferences() {
    // acq_rel: the thread that deletes must see every other thread's last use of the object.
    if (references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete this;
    }
}
