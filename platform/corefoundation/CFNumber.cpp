/*
 * Copies a number's value into the caller's memory.
 */
#include "platform/corefoundation/CFNumber.h"

#include <cstring>

bool CFNumberGetValue(CFNumberRef number, CFNumberType theType, void* valuePtr) {
    if (!number || !valuePtr || theType != kCFNumberSInt32Type)
        return false;
    const std::int32_t value = number->value();
    // A byte copy, so valuePtr need not be aligned or point to a signed integer.
    std::memcpy(valuePtr, &value, sizeof value);
    return true;
}
