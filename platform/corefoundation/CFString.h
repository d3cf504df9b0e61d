#pragma once

#include "platform/corefoundation/CFBase.h"

#include <cstdint>
#include <string>

// Core Foundation strings: immutable byte texts.
class CFString final : public CFObject {
public:
    explicit CFString(std::string text) : text_(std::move(text)) {}
    [[nodiscard]] const std::string& text() const { return text_; }

private:
    std::string text_;
};

using CFStringRef = const CFString*;
using CFAllocatorRef = const void*;
constexpr CFAllocatorRef kCFAllocatorDefault = nullptr;
using CFIndex = long;

using CFStringEncoding = std::uint32_t;
constexpr CFStringEncoding kCFStringEncodingASCII = 0x0600;

// A new string (count one, CFRelease frees it) from a NUL-terminated text; null for a null text,
// an encoding other than ASCII, or a byte above 0x7F.
CFStringRef CFStringCreateWithCString(CFAllocatorRef allocator, const char* text,
                                      CFStringEncoding encoding);

// The string constant of a literal: one object per distinct text, never freed (a CFRelease that
// balances no CFRetain must not be made on it, as on any object not created by the caller).
CFStringRef CFStringMakeConstant(const char* text);
#define CFSTR(literal) CFStringMakeConstant("" literal "")
