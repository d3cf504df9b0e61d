/*
 * Places elements by binary search while the sorted flag is set, and falls back to the base
 * class's appending and linear search while it is clear. add inserts at the index search leaves,
 * hit or miss; findIndex walks back from a hit to the start of its run. addUnsorted clears the
 * flag, and doSort restores order and sets it again.
 */
#include "foundation/KWSortedCollection.h"

#include <cstdlib>
#include <limits>

KWSortedCollection::~KWSortedCollection() = default;

bool KWSortedCollection::search(const KWObject& obj, std::int32_t& index) const {
    std::int32_t lo = 0;
    std::int32_t hi = itemCount - 1;
    while (lo <= hi) {
        const std::int32_t mid = lo + (hi - lo) / 2;
        const std::int32_t order = items[mid]->compare(obj);
        if (order == 0) {
            index = mid;
            return true;
        }
        if (order > 0) {
            hi = mid - 1;
        } else {
            lo = mid + 1;
        }
    }
    // Elements before lo order below obj, those after hi above it, so lo is the insertion index:
    // 25 in 10, 20, 30 probes 20, then 30, and gives 2.
    index = lo;
    return false;
}

bool KWSortedCollection::add(KWObject* obj) {
    if (obj == nullptr) {
        return false;
    }
    if (!sorted) {
        return KWCollection::add(obj);
    }
    if (itemCount == capacity) {
        constexpr std::int32_t largest = std::numeric_limits<std::int32_t>::max();
        if (capacity == largest) {
            return false;
        }
        // Comparing with half the limit first keeps 2 * capacity from overflowing.
        expand(capacity > largest / 2 ? largest : 2 * capacity);
    }
    std::int32_t index = 0;
    search(*obj, index);
    insertAt(index, obj);
    return true;
}

std::int32_t KWSortedCollection::findIndex(KWObject* obj) {
    if (obj == nullptr) {
        return -1;
    }
    if (!sorted) {
        return KWCollection::findIndex(obj);
    }
    std::int32_t index = 0;
    if (!search(*obj, index)) {
        return -1;
    }
    while (index > 0 && items[index - 1]->compare(*obj) == 0) {
        --index;
    }
    return index;
}

bool KWSortedCollection::addUnsorted(KWObject* obj) {
    if (obj == nullptr) {
        return false;
    }
    sorted = false;
    return KWCollection::add(obj);
}

void KWSortedCollection::doSort() {
    std::qsort(items.get(), static_cast<std::size_t>(itemCount), sizeof(KWObject*),
               SortedCollectionCompareFunction);
    sorted = true;
}

void KWSortedCollection::setSorted(bool on) {
    if (sorted == on) {
        return;
    }
    sorted = on;
    if (on) {
        doSort();
    }
}

// Sorts even when the flag is already set, where setSorted(true) returns early; useful after a
// stored element's order has changed.
void KWSortedCollection::forceResort() {
    doSort();
}

int KWSortedCollection::SortedCollectionCompareFunction(const void* a, const void* b) {
    // qsort passes the addresses of slots, hence the double indirection.
    const KWObject& first = **static_cast<KWObject* const*>(a);
    const KWObject& second = **static_cast<KWObject* const*>(b);
    const std::int32_t order = first.compare(second);
    return (order > 0) - (order < 0);
}
