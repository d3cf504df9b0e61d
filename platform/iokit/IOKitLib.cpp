/*
 * Offers the IOKit C calls on top of the one shared IORegistry. The functions here check
 * arguments, turn C strings and CF objects into plain values and leave the work to the registry;
 * they keep no state of their own. A matching dictionary is just a class name in a counted object:
 * IOServiceMatching makes it, and the registration or lookup that receives it gives up its
 * reference.
 */
#include "platform/iokit/IOKitLib.h"

#include "platform/iokit/IORegistry.h"

#include <array>
#include <cstring>
#include <string>

using platform::iokit::IORegistry;

// Matches services by the name of their class.
class IOMatchingDictionary final : public CFObject {
public:
    explicit IOMatchingDictionary(std::string name) : className(std::move(name)) {}
    const std::string className;
};

namespace {

// The registrations consume one reference to the dictionary whatever their outcome.
std::string consumeClassName(CFDictionaryRef matching) {
    // Copied before the release, which may destroy the dictionary and the name inside it.
    std::string name = matching->className;
    CFRelease(matching);
    return name;
}

} // namespace

kern_return_t IOMasterPort(mach_port_t bootstrapPort, mach_port_t* masterPort) {
    if (bootstrapPort != MACH_PORT_NULL || !masterPort)
        return KERN_INVALID_ARGUMENT;
    return IORegistry::shared().newMasterPort(*masterPort);
}

CFMutableDictionaryRef IOServiceMatching(const char* name) {
    // Starts with a count of one, meant for the call that consumes it; a dictionary that is never
    // passed on needs a CFRelease from the caller.
    return name ? new IOMatchingDictionary(name) : nullptr;
}

IONotificationPortRef IONotificationPortCreate(mach_port_t masterPort) {
    return IORegistry::shared().createPort(masterPort);
}

void IONotificationPortDestroy(IONotificationPortRef notify) {
    if (notify)
        IORegistry::shared().destroyPort(notify);
}

CFRunLoopSourceRef IONotificationPortGetRunLoopSource(IONotificationPortRef notify) {
    return notify ? IORegistry::shared().sourceOf(notify) : nullptr;
}

kern_return_t IOServiceAddMatchingNotification(IONotificationPortRef notifyPort,
                                               const char* notificationType,
                                               CFDictionaryRef matching,
                                               IOServiceMatchingCallback callback, void* refCon,
                                               io_iterator_t* notification) {
    // Past this check the caller's reference is used up on every return, so the dictionary must
    // not be released again after a failure.
    if (!matching)
        return kIOReturnBadArgument;
    // Done before the remaining arguments are checked, so that a refused call does not leak the
    // dictionary.
    const std::string className = consumeClassName(matching);
    if (!notifyPort || !notificationType || !callback || !notification)
        return kIOReturnBadArgument;
    IORegistry::MatchingKind kind;
    // The type is matched by its text. An unknown one returns with the dictionary already consumed
    // and `*notification` untouched.
    if (std::strcmp(notificationType, kIOPublishNotification) == 0)
        kind = IORegistry::MatchingKind::publish;
    else if (std::strcmp(notificationType, kIOTerminatedNotification) == 0)
        kind = IORegistry::MatchingKind::terminate;
    else
        return kIOReturnUnsupported;
    return IORegistry::shared().addMatchingNotification(notifyPort, kind, className, callback,
                                                        refCon, *notification);
}

kern_return_t IOServiceGetMatchingServices(mach_port_t masterPort, CFDictionaryRef matching,
                                           io_iterator_t* existing) {
    if (!matching)
        return kIOReturnBadArgument;
    // Consumed ahead of the check of `existing`, for the same reason as in
    // IOServiceAddMatchingNotification.
    const std::string className = consumeClassName(matching);
    if (!existing)
        return kIOReturnBadArgument;
    return IORegistry::shared().matchingServices(masterPort, className, *existing);
}

io_object_t IOIteratorNext(io_iterator_t iterator) {
    return IORegistry::shared().iteratorNext(iterator);
}

kern_return_t IOServiceAddInterestNotification(IONotificationPortRef notifyPort,
                                               io_service_t service, const char* interestType,
                                               IOServiceInterestCallback callback, void* refCon,
                                               io_object_t* notification) {
    if (!notifyPort || !interestType || !callback || !notification)
        return kIOReturnBadArgument;
    // An interest type that is present but not supported gets a different code from a missing
    // argument.
    if (std::strcmp(interestType, kIOGeneralInterest) != 0)
        return kIOReturnUnsupported;
    return IORegistry::shared().addInterestNotification(notifyPort, service, callback, refCon,
                                                        *notification);
}

kern_return_t IOObjectRetain(io_object_t object) {
    return IORegistry::shared().retain(object);
}

kern_return_t IOObjectRelease(io_object_t object) {
    return IORegistry::shared().release(object);
}

CFTypeRef IORegistryEntryCreateCFProperty(io_registry_entry_t entry, CFStringRef key,
                                          CFAllocatorRef, IOOptionBits) {
    // The allocator and the options are ignored; the registry looks the property up by the key's
    // text.
    return key ? IORegistry::shared().createProperty(entry, key->text()) : nullptr;
}

kern_return_t IOServiceOpen(io_service_t service, task_port_t owningTask, std::uint32_t type,
                            io_connect_t* connect) {
    if (!connect)
        return kIOReturnBadArgument;
    *connect = 0;
    // Checked once `*connect` is 0, so a refusal leaves the caller no stale handle.
    if (owningTask != mach_task_self())
        return kIOReturnBadArgument;
    return IORegistry::shared().openConnection(service, type, *connect);
}

kern_return_t IOServiceClose(io_connect_t connect) {
    return IORegistry::shared().closeConnection(connect);
}

kern_return_t IOConnectMethodStructureIStructureO(io_connect_t connect, std::uint32_t index,
                                                  IOItemCount structureInputSize,
                                                  IOByteCount* structureOutputSize,
                                                  void* inputStructure, void* outputStructure) {
    // `*structureOutputSize` is the output block's capacity on entry. A null block is accepted
    // only with a size of 0. The input size is bounded because the input is copied into a fixed
    // array below; the output goes straight to the caller's block and has no such limit here.
    if (!structureOutputSize || structureInputSize > kIOStructureMaxSize ||
        (structureInputSize != 0 && !inputStructure) ||
        (*structureOutputSize != 0 && !outputStructure))
        return kIOReturnBadArgument;
    // The caller may pass one block as both structures; the driver gets an input of its own.
    std::array<unsigned char, kIOStructureMaxSize> input;
    // The input may be null when its size is 0, and memcpy must not be given a null pointer even
    // for no bytes.
    if (structureInputSize != 0)
        std::memcpy(input.data(), inputStructure, structureInputSize);
    std::size_t outputSize = *structureOutputSize;
    // Only the first structureInputSize bytes of `input` have been set, so the size has to go
    // along with the pointer. `outputSize` carries the capacity in and the resulting size out.
    const kern_return_t result = IORegistry::shared().callMethod(
        connect, index, input.data(), structureInputSize, outputStructure, &outputSize);
    // After a failure the caller's size still holds the capacity it passed in.
    if (result == kIOReturnSuccess)
        *structureOutputSize = static_cast<IOByteCount>(outputSize);
    return result;
}
