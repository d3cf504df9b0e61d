#pragma once

#include "platform/corefoundation/CFBase.h"
#include "platform/corefoundation/CFNumber.h"
#include "platform/corefoundation/CFRunLoop.h"
#include "platform/corefoundation/CFString.h"
#include "platform/iokit/IOTypes.h"

#include <cstdint>

// The IOKit calls of the driver interface, over whatever driver backend is linked in
// (DriverBackend.h). Every IOKit object is a 32-bit handle with a reference count: the call that
// hands a handle out gives the caller one reference, IOObjectRetain adds one, IOObjectRelease
// gives one back, and the last one ends the object. Handle values are never reused. A service
// keeps its handle value for as long as the program holds any reference to it, so a service
// reported by a terminate notification has the handle the program was given when it was
// published. All calls are thread-safe. Notifications are delivered only by the run loop to
// which their port's source was added (CFRunLoop.h); method calls are answered on the calling
// thread.

inline constexpr IOReturn kIOReturnSuccess = 0;
inline constexpr IOReturn kIOReturnError = static_cast<IOReturn>(0xE00002BC);
inline constexpr IOReturn kIOReturnNoResources = static_cast<IOReturn>(0xE00002BE);
inline constexpr IOReturn kIOReturnBadArgument = static_cast<IOReturn>(0xE00002C2);
inline constexpr IOReturn kIOReturnUnsupported = static_cast<IOReturn>(0xE00002C7);
inline constexpr IOReturn kIOReturnNotAttached = static_cast<IOReturn>(0xE00002D9);

// Notification types of IOServiceAddMatchingNotification and the interest type of
// IOServiceAddInterestNotification.
inline constexpr const char* kIOPublishNotification = "IOServicePublish";
inline constexpr const char* kIOTerminatedNotification = "IOServiceTerminate";
inline constexpr const char* kIOGeneralInterest = "IOGeneralInterest";

// General-interest messages: the first is sent to every interest client of a service when the
// service terminates; the second is the one the kernel driver sends of its own.
inline constexpr natural_t kIOMessageServiceIsTerminated = 0xE0000010;
inline constexpr natural_t kIOMessageServicePropertyChange = 0xE0000130;

// The message argument handed to an interest callback points to the words that came with the
// message, followed by zero words up to at least this many in all, so that a reader of the first
// few words never reads past the end. A message without words has a null argument.
inline constexpr unsigned kIOMessageArgumentMinWords = 16;

// A matching dictionary: a counted CF object (CFRetain, CFRelease) that matches services by the
// name of their class.
class IOMatchingDictionary;
using CFMutableDictionaryRef = IOMatchingDictionary*;
using CFDictionaryRef = const IOMatchingDictionary*;

// A notification port: collects publish, terminate and interest notifications and delivers them
// through its run-loop source.
struct IONotificationPort;
using IONotificationPortRef = IONotificationPort*;

// `iterator` yields the services that the notification is about (IOIteratorNext).
using IOServiceMatchingCallback = void (*)(void* refCon, io_iterator_t iterator);
using IOServiceInterestCallback = void (*)(void* refCon, io_service_t service,
                                           natural_t messageType, void* messageArgument);

// Obtains the master port into `*masterPort` (one reference; give it back with
// mach_port_deallocate). `bootstrapPort` must be MACH_PORT_NULL, the default bootstrap port;
// otherwise, or with a null `masterPort`, KERN_INVALID_ARGUMENT.
kern_return_t IOMasterPort(mach_port_t bootstrapPort, mach_port_t* masterPort);

// A dictionary matching the services whose class is `name`, with one reference; null for a null
// name.
CFMutableDictionaryRef IOServiceMatching(const char* name);

// A notification port (null when `masterPort` is not a master port). Its run-loop source is on no
// run loop yet, so it delivers nothing until CFRunLoopAddSource.
IONotificationPortRef IONotificationPortCreate(mach_port_t masterPort);

// Ends the port and its source: the source leaves its run loop and the port's notifications are
// delivered no more (their handles stay valid until released). Null is ignored.
void IONotificationPortDestroy(IONotificationPortRef notify);

// The port's run-loop source, owned by the port (do not release it); null for a null port.
CFRunLoopSourceRef IONotificationPortGetRunLoopSource(IONotificationPortRef notify);

// Registers for the publication (kIOPublishNotification) or termination
// (kIOTerminatedNotification) of services matching `matching`, and hands out the notification's
// iterator in `*notification`; releasing the iterator ends the registration. Consumes one
// reference to `matching` in every case. The iterator of a publish notification first yields the
// matching services present now, in publication order; a terminate notification's yields nothing
// at first. Draining the iterator (IOIteratorNext returning 0) arms the notification: when
// matching services are then published or terminated, `callback` runs once on the port's run loop
// with `refCon` and the iterator, which yields those services, together and in order; it must
// drain the iterator again to hear of later ones. Any other type gives kIOReturnUnsupported; a
// null port, dictionary, callback or `notification` gives kIOReturnBadArgument.
kern_return_t IOServiceAddMatchingNotification(IONotificationPortRef notifyPort,
                                               const char* notificationType,
                                               CFDictionaryRef matching,
                                               IOServiceMatchingCallback callback, void* refCon,
                                               io_iterator_t* notification);

// An iterator over the services matching `matching` that are present now, in publication order.
// Consumes one reference to `matching` in every case. kIOReturnBadArgument when `masterPort` is
// not a master port or an argument is null.
kern_return_t IOServiceGetMatchingServices(mach_port_t masterPort, CFDictionaryRef matching,
                                           io_iterator_t* existing);

// The next service of an iterator, with one reference for the caller; 0 when there is none
// (which arms a notification's iterator) or when `iterator` is not an iterator.
io_object_t IOIteratorNext(io_iterator_t iterator);

// Registers for the general-interest messages (kIOGeneralInterest) of `service`: each message,
// kIOMessageServiceIsTerminated included, becomes one call of `callback` on the port's run loop
// with `refCon`, the service, the message type and its argument (see kIOMessageArgumentMinWords),
// which is valid only during the call. `*notification` receives the registration's handle;
// releasing it ends the registration. The registration holds a reference to the service.
// kIOReturnBadArgument for an unknown port or service or a null argument, kIOReturnUnsupported
// for another interest type.
kern_return_t IOServiceAddInterestNotification(IONotificationPortRef notifyPort,
                                               io_service_t service, const char* interestType,
                                               IOServiceInterestCallback callback, void* refCon,
                                               io_object_t* notification);

// Add or give back one reference to a service, an iterator or an interest registration;
// kIOReturnBadArgument for any other handle (connections end with IOServiceClose).
kern_return_t IOObjectRetain(io_object_t object);
kern_return_t IOObjectRelease(io_object_t object);

// The properties of a USB device's service that tell the device apart: its serial number, a
// CFString, and its place on the bus, a CFNumber of kCFNumberSInt32Type (an unsigned value).
inline constexpr char kUSBSerialNumberString[] = "USB Serial Number";
inline constexpr char kUSBDevicePropertyLocationID[] = "locationID";

// A new copy (CFRelease it) of the property named `key` of the service `entry` while it is
// present. Null for any other key, for a property the service lacks (its device has no serial
// number, or no known place), for a service that has terminated (also while the program still
// holds its handle), and for a handle that is not a service. `allocator` and `options` are not
// used: pass kCFAllocatorDefault and 0.
CFTypeRef IORegistryEntryCreateCFProperty(io_registry_entry_t entry, CFStringRef key,
                                          CFAllocatorRef allocator, IOOptionBits options);

// Opens a user-client connection of `type` on `service` into `*connect`; on failure `*connect` is
// 0 and the backend's result is returned. `owningTask` must be mach_task_self().
kern_return_t IOServiceOpen(io_service_t service, task_port_t owningTask, std::uint32_t type,
                            io_connect_t* connect);

// Closes a connection and ends its handle; kIOReturnBadArgument when it is not an open connection.
kern_return_t IOServiceClose(io_connect_t connect);

// Calls method `index` of the user client with a structure in and a structure out; answered on the
// calling thread, from any thread. On entry `*structureOutputSize` is the room at
// `outputStructure`; on success it is the size of the answer. The two structures may be the same
// block: the input is read in full before the answer is written. Inputs larger than
// kIOStructureMaxSize give kIOReturnBadArgument, as does a handle that is not an open connection
// (also one closed by another thread meanwhile).
inline constexpr IOByteCount kIOStructureMaxSize = 4096;
kern_return_t IOConnectMethodStructureIStructureO(io_connect_t connect, std::uint32_t index,
                                                  IOItemCount structureInputSize,
                                                  IOByteCount* structureOutputSize,
                                                  void* inputStructure, void* outputStructure);
