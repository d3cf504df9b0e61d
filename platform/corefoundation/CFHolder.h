#pragma once

#include "platform/corefoundation/CFBase.h"

#include <memory>
#include <type_traits>

// Owns one reference to a Core Foundation object made by a Create or Copy call and gives it back
// with CFRelease on every way out of the scope.
struct CFReleaser {
    void operator()(CFTypeRef object) const { CFRelease(object); }
};

template <typename Ref>
using CFHolder = std::unique_ptr<std::remove_pointer_t<Ref>, CFReleaser>;
