#pragma once

#include "platform/corefoundation/CFBase.h"

#include <cstdint>

// Core Foundation numbers: immutable values, here the 32-bit ones that registry properties such
// as "locationID" hold.
class CFNumber final : public CFObject {
public:
    explicit CFNumber(std::int32_t value) : value_(value) {}
    [[nodiscard]] std::int32_t value() const { return value_; }

private:
    std::int32_t value_;
};

using CFNumberRef = const CFNumber*;

using CFNumberType = long;
constexpr CFNumberType kCFNumberSInt32Type = 3;

// Stores the number at `valuePtr` as `theType`, which must be kCFNumberSInt32Type (4 bytes; an
// unsigned 32-bit value reads back as it was stored); false, and nothing stored, for another type
// or a null argument.
bool CFNumberGetValue(CFNumberRef number, CFNumberType theType, void* valuePtr);
