/*
 * Keeps pointers to reference-counted objects in one contiguous array, with the first itemCount
 * slots filled and the rest null. add grows a full array and leaves storing and counting to
 * insertAt; remove and removeAll give references back, which may destroy the objects. Lookup by
 * equality runs through findIndex and lookup by identity through findSameIndex, both virtual, so
 * an override also changes find, or findSame and remove. forEach walks a counted snapshot instead
 * of the live array.
 */
#include "foundation/KWCollection.h"

#include <algorithm>
#include <utility>
#include <vector>

KWCollection::KWCollection() : items(new KWObject*[initialCapacity]()) {}

KWCollection::~KWCollection() {
    // Inside a destructor this call resolves to this class's removeAll, not to a derived override;
    // items frees the array afterwards.
    removeAll();
}

std::int32_t KWCollection::count() const {
    return itemCount;
}

void KWCollection::reset() {}

bool KWCollection::add(KWObject* obj) {
    if (obj == nullptr) {
        return false;
    }
    if (itemCount == capacity) {
        if (capacity >= maximumCapacity) {
            return false;
        }
        // The request exceeds capacity here, so expand takes it unchanged: 20480 asks for
        // min(40960, 32767) = 32767.
        expand(std::min(2 * capacity, maximumCapacity));
    }
    insertAt(itemCount, obj);
    return true;
}

void KWCollection::insertAt(std::int32_t index, KWObject* obj) {
    KWObject** slots = items.get();
    // Source and destination overlap, so the copy runs from the back; a forward copy would
    // overwrite elements before moving them.
    std::copy_backward(slots + index, slots + itemCount, slots + itemCount + 1);
    slots[index] = obj;
    ++itemCount;
    obj->incReferences();
}

void KWCollection::remove(KWObject* obj) {
    const std::int32_t index = findSameIndex(obj);
    if (index < 0) {
        return;
    }
    // The collection is consistent again before the release may destroy the object.
    KWObject** slots = items.get();
    std::copy(slots + index + 1, slots + itemCount, slots + index);
    --itemCount;
    slots[itemCount] = nullptr;
    obj->decReferences();
}

void KWCollection::removeAll() {
    for (std::int32_t index = 0; index < itemCount; ++index) {
        std::exchange(items[index], nullptr)->decReferences();
    }
    std::fill(items.get(), items.get() + capacity, nullptr);
    itemCount = 0;
}

std::int32_t KWCollection::findIndex(KWObject* obj) {
    if (obj == nullptr) {
        return -1;
    }
    for (std::int32_t index = 0; index < itemCount; ++index) {
        if (items[index]->isEqual(*obj)) {
            return index;
        }
    }
    return -1;
}

KWObject* KWCollection::find(KWObject* obj) {
    const std::int32_t index = findIndex(obj);
    return index < 0 ? nullptr : atPos(index);
}

bool KWCollection::findSame(KWObject* obj) {
    return findSameIndex(obj) >= 0;
}

std::int32_t KWCollection::findSameIndex(KWObject* obj) {
    if (obj == nullptr) {
        return -1;
    }
    KWObject* const* slots = items.get();
    KWObject* const* found = std::find(slots, slots + itemCount, obj);
    return found == slots + itemCount ? -1 : static_cast<std::int32_t>(found - slots);
}

// Pointers move to the new array without touching reference counts. A request for 10 at capacity
// 10 gives 15.
void KWCollection::expand(std::int32_t newCapacity) {
    if (capacity >= newCapacity || newCapacity == 0) {
        newCapacity = capacity + initialCapacity;
    }
    std::unique_ptr<KWObject*[]> grown(new KWObject*[newCapacity]());
    std::copy(items.get(), items.get() + itemCount, grown.get());
    items = std::move(grown);
    capacity = newCapacity;
}

KWObject* KWCollection::atPos(std::int32_t index) const {
    return index < 0 || index >= itemCount ? nullptr : items[index];
}

namespace {

// Counted references taken for the length of a walk.
class HeldElements {
public:
    HeldElements(KWObject* const* first, KWObject* const* last) : elements(first, last) {
        for (KWObject* element : elements) {
            element->incReferences();
        }
    }
    ~HeldElements() {
        for (KWObject* element : elements) {
            element->decReferences();
        }
    }
    HeldElements(const HeldElements&) = delete;
    HeldElements& operator=(const HeldElements&) = delete;

    const std::vector<KWObject*>& get() const { return elements; }

private:
    std::vector<KWObject*> elements;
};

} // namespace

void KWCollection::forEach(int command, std::int32_t param) {
    // Gives its references back on leaving the function, even when a handler throws; an element
    // removed during the walk may be destroyed then.
    const HeldElements held(items.get(), items.get() + itemCount);
    for (KWObject* element : held.get()) {
        element->onCommand(command, param);
    }
}
