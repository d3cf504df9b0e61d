#pragma once

#include <atomic>
#include <cstdint>

// Root of the foundation library: a three-way order, a command hook, an equality test and
// an atomic reference count. Objects kept in collections are counted and delete themselves
// when the last counted reference goes; such objects must come from new.
class KWObject {
public:
    KWObject() = default;
    // A copy is a new object: nobody holds a counted reference to it yet.
    KWObject(const KWObject&) {}
    // Assignment copies the value, never the count of the object assigned to.
    KWObject& operator=(const KWObject&) { return *this; }

    // Plain objects are all equal in order.
    virtual std::int32_t compare(const KWObject& other) const;
    // Collections broadcast commands through this hook; plain objects ignore them.
    virtual void onCommand(std::int32_t command, std::int32_t param);
    virtual ~KWObject() = default;
    // Equality used by searches; plain objects equal anything.
    virtual bool isEqual(const KWObject& other) const;

    bool operator==(const KWObject& other) const { return isEqual(other); }

    void incReferences();
    // Deletes the object when the count was 1 before the decrement. An object nobody
    // counted (count 0) stays alive and its count goes to -1.
    void decReferences();
    std::int32_t getReferences() const { return references.load(std::memory_order_relaxed); }

private:
    std::atomic<std::int32_t> references{0};
};
