#pragma once

#include <atomic>

// Core Foundation's counted object model, shared by every stand-in that hands out CF objects
// (run-loop sources, matching dictionaries, bundle URLs, read streams). An object is made with a
// count of one by its Create or Copy call; the last CFRelease destroys it.

class CFObject {
public:
    CFObject() = default;
    CFObject(const CFObject&) = delete;
    CFObject& operator=(const CFObject&) = delete;

protected:
    virtual ~CFObject() = default;

private:
    friend const void* CFRetain(const void* object);
    friend void CFRelease(const void* object);
    mutable std::atomic<long> retainCount_{1};
};

using CFTypeRef = const void*;

// Both take a CFObject or null; null is ignored (the platform's own calls would crash).
CFTypeRef CFRetain(CFTypeRef object);
void CFRelease(CFTypeRef object);
