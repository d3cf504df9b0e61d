/*
 * Makes strings of two lifetimes: counted ones that the caller releases, and constants kept in one
 * process-wide table behind a mutex.
 */
#include "platform/corefoundation/CFString.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* text, CFStringEncoding encoding) {
    if (!text || encoding != kCFStringEncodingASCII)
        return nullptr;
    const std::string bytes(text);
    // Without the cast, a signed char holding 0xC3 would compare as -61 and pass as ASCII.
    if (std::any_of(bytes.begin(), bytes.end(),
                    [](char c) { return static_cast<unsigned char>(c) > 0x7F; }))
        return nullptr;
    return new CFString(bytes);
}

CFStringRef CFStringMakeConstant(const char* text) {
    static std::mutex mutex;
    // Allocated once and never destroyed: constants outlive every static destructor.
    static auto* constants = new std::map<std::string, const CFString*, std::less<>>();
    std::lock_guard lock(mutex);
    const std::string_view key(text);
    // The map's std::less<> compares the string_view directly, so finding an existing constant
    // builds no std::string.
    if (const auto found = constants->find(key); found != constants->end())
        return found->second;
    const auto* constant = new CFString(std::string(key));
    constants->emplace(std::string(key), constant);
    return constant;
}
