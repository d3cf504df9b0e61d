#pragma once

#include "foundation/KWCollection.h"

#include <cstdint>

// A collection kept in ascending compare order, inserted into and searched by binary
// search. addUnsorted (or setSorted(false)) switches to plain appending, which keeps the
// 32767-element limit of KWCollection; sorting switches back. Sorted insertion has no such
// limit.
//
// Only the sign of compare counts, so elements whose compare answers other values than
// -1, 0 and +1 still sort, and every search ends.
class KWSortedCollection : public KWCollection {
public:
    KWSortedCollection() = default;
    ~KWSortedCollection() override;

    // Sorted mode: inserts obj before the equal element at which the binary search stops,
    // which need not be the first or the last of a run of equals.
    bool add(KWObject* obj) override;
    // Sorted mode: the first of the run of elements that compare equal to obj, or -1.
    std::int32_t findIndex(KWObject* obj) override;
    // Leaves sorted mode and appends obj.
    virtual bool addUnsorted(KWObject* obj);
    // Sorts by compare and enters sorted mode; the order among equals is not defined.
    virtual void doSort();

    // Switching on sorts.
    void setSorted(bool on);
    void forceResort();
    bool isSorted() const { return sorted; }

    // qsort order of two slots: the sign of the first element's compare with the second.
    static int SortedCollectionCompareFunction(const void* a, const void* b);

private:
    // The binary search of add and findIndex: true with the index of an element that
    // compares equal to obj, or false with the index where obj belongs.
    bool search(const KWObject& obj, std::int32_t& index) const;

    bool sorted = true;
};
