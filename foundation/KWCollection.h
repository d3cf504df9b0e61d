#pragma once

#include "foundation/KWObject.h"

#include <cstdint>
#include <memory>

// A growable array of counted references to objects made with new.
//
// Every slot holds one counted reference: storing an object counts one, its leaving the
// collection releases one, so an object only the collection holds dies with its removal.
// The same object may be held several times. find and findIndex look for an element that
// declares itself equal (isEqual); findSame, findSameIndex and remove for the very object.
//
// Capacity starts at 5 and doubles on a full add, up to 32767 slots: 5, 10, 20, ...,
// 20480, 32767. A full array of 32767 slots refuses further elements.
class KWCollection : public KWObject {
public:
    static constexpr std::int32_t initialCapacity = 5;
    static constexpr std::int32_t maximumCapacity = 32767;

    KWCollection();
    ~KWCollection() override;

    // Two collections never share their references.
    KWCollection(const KWCollection&) = delete;
    KWCollection& operator=(const KWCollection&) = delete;

    virtual std::int32_t count() const;
    // A hook for derived collections; it changes nothing here.
    virtual void reset();
    // Appends obj and counts a reference on it; false for null or when the array is full.
    virtual bool add(KWObject* obj);
    // Removes the first slot that holds exactly obj and releases its reference.
    virtual void remove(KWObject* obj);
    // Releases every element in index order; the capacity stays.
    virtual void removeAll();
    // Index of the first element whose isEqual(obj) is true, or -1.
    virtual std::int32_t findIndex(KWObject* obj);
    // The element at findIndex(obj), or null.
    virtual KWObject* find(KWObject* obj);
    virtual bool findSame(KWObject* obj);
    virtual std::int32_t findSameIndex(KWObject* obj);

    // Grows the array to newCapacity slots, or by 5 when newCapacity is 0 or not larger.
    void expand(std::int32_t newCapacity);
    // The element at index, or null when index is out of range.
    KWObject* atPos(std::int32_t index) const;
    // Sends the command to every element held when the walk starts, in index order. Each
    // is kept alive for its call, so handlers may add and remove elements: those added are
    // not visited by this walk, those removed still receive the command.
    void forEach(int command, std::int32_t param);
    std::int32_t getCapacity() const { return capacity; }

protected:
    // Stores obj at index, moving the elements from there up one slot; the array must have
    // a free slot.
    void insertAt(std::int32_t index, KWObject* obj);

    std::int32_t capacity = initialCapacity;
    std::int32_t itemCount = 0;
    std::unique_ptr<KWObject*[]> items;
};
