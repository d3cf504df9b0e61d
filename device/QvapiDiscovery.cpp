#include "device/QvapiDiscovery.h"

#include "driver/DriverBackend.h"
#include "platform/TimeScale.h"
#include "platform/corefoundation/CFHolder.h"
#include "platform/iokit/IOKitLib.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

std::array<USBDevice*, kQvapiDeviceSlots> qvapiDeviceMap{};

namespace {

// The driver's notification message: the property-change message with these two words.
constexpr std::uint32_t kNotificationWord0 = 36;
constexpr std::uint32_t kNotificationWord1 = 3;
// New services are given time to settle before they are taken from the iterator (on the time
// scale: the update's wait for a returning device allows for it).
constexpr auto kPublishSettleTime = std::chrono::milliseconds(100);

QVAPI_Callback _qvapiCallbackFunction = nullptr;
void* qvapiCallbackContext = nullptr;
// Non-zero while discovery runs: `qvapiInit` returns early on it, and `_qvapiScanServices` does
// nothing without it.
mach_port_t _qvapiMasterDevicePort = 0;
IONotificationPortRef _qvapiNotifyPort = nullptr;
CFRunLoopSourceRef _qvapiRunLoopSource = nullptr;
CFRunLoopRef _qvapiRunLoop = nullptr;
io_iterator_t _qvapiServicePublishIterator = 0;
io_iterator_t mServiceTerminateIterator = 0;
// Holds the file's own reference. Calls that consume one are preceded by a CFRetain, so the
// dictionary lasts until `qvapiTerm`.
CFMutableDictionaryRef mMatchingDict = nullptr;
// Tells the scan to drain the two iterators instead of querying for services itself.
bool mIteratorsNeedEmptying = false;

// A copy of a property of the service; null when it has none.
CFHolder<CFTypeRef> property(io_service_t service, const char* key) {
    return CFHolder<CFTypeRef>(IORegistryEntryCreateCFProperty(service, CFStringMakeConstant(key),
                                                               kCFAllocatorDefault, 0));
}

// The device's serial number, or empty.
std::string serialNumberOf(io_service_t service) {
    const auto serial = property(service, kUSBSerialNumberString);
    return serial ? static_cast<CFStringRef>(serial.get())->text() : std::string();
}

// The device's place on the bus, or 0.
std::uint32_t locationIDOf(io_service_t service) {
    const auto location = property(service, kUSBDevicePropertyLocationID);
    std::uint32_t locationID = 0;
    if (location)
        CFNumberGetValue(static_cast<CFNumberRef>(location.get()), kCFNumberSInt32Type,
                         &locationID);
    return locationID;
}

void report(USBDevice* device, QVAPI_CBEvent event) {
    if (_qvapiCallbackFunction)
        _qvapiCallbackFunction(qvapiCallbackContext, device, event);
}

// Zeroing the handle prevents a second release and lets `qvapiTerm` pass over iterators that were
// not created.
void releaseObject(io_object_t& object) {
    if (object != 0)
        IOObjectRelease(object);
    object = 0;
}

// Registers one matching notification; the registration consumes a reference to the dictionary.
bool addMatchingNotification(const char* type, IOServiceMatchingCallback callback,
                             io_iterator_t& iterator) {
    CFRetain(mMatchingDict);
    return IOServiceAddMatchingNotification(_qvapiNotifyPort, type, mMatchingDict, callback,
                                            nullptr, &iterator) == kIOReturnSuccess;
}

// Steps of qvapiInit that need the run loop; false when one fails.
bool registerNotifications() {
    _qvapiNotifyPort = IONotificationPortCreate(_qvapiMasterDevicePort);
    if (!_qvapiNotifyPort)
        return false;
    // The source belongs to the notification port, so it is not released separately.
    _qvapiRunLoopSource = IONotificationPortGetRunLoopSource(_qvapiNotifyPort);
    if (!_qvapiRunLoopSource)
        return false;
    // Later callbacks arrive only while this run loop runs in its default mode.
    CFRunLoopAddSource(_qvapiRunLoop, _qvapiRunLoopSource, kCFRunLoopDefaultMode);
    if (!addMatchingNotification(kIOPublishNotification, ServicePublishCallback,
                                 _qvapiServicePublishIterator))
        return false;
    if (!addMatchingNotification(kIOTerminatedNotification, ServiceTerminateCallback,
                                 mServiceTerminateIterator))
        return false;
    // Set only after both registrations succeed, because the scan then drains both iterators.
    mIteratorsNeedEmptying = true;
    return true;
}

} // namespace

void qvapiInit(QVAPI_Callback callback, void* context, const GUID& className) {
    if (_qvapiMasterDevicePort != 0)
        return;
    // IOServiceMatching reads a C string, so a name without a NUL would be read past its end.
    if (!std::memchr(className, 0, sizeof(GUID)))
        return;
    qvapiDeviceMap.fill(nullptr);
    _qvapiCallbackFunction = callback;
    qvapiCallbackContext = context;
    _qvapiRunLoop = CFRunLoopGetCurrent();
    _qvapiNotifyPort = nullptr;
    _qvapiRunLoopSource = nullptr;
    _qvapiServicePublishIterator = 0;
    mServiceTerminateIterator = 0;
    mIteratorsNeedEmptying = false;

    mMatchingDict = IOServiceMatching(className);
    if (IOMasterPort(MACH_PORT_NULL, &_qvapiMasterDevicePort) != KERN_SUCCESS) {
        _qvapiMasterDevicePort = 0;
        return;
    }
    if (_qvapiRunLoop && !registerNotifications())
        return;
    _qvapiScanServices();
}

void _qvapiScanServices() {
    if (_qvapiMasterDevicePort == 0)
        return;
    if (mIteratorsNeedEmptying) {
        // Draining both iterators arms the notifications and reports the devices present now.
        mIteratorsNeedEmptying = false;
        ServicePublishCallback(nullptr, _qvapiServicePublishIterator);
        // Publishing goes first, so that a service that has just ended already has its slot when
        // its termination is looked up.
        ServiceTerminateCallback(nullptr, mServiceTerminateIterator);
        return;
    }
    // No run loop, so no notifications: report the devices present now, once.
    CFRetain(mMatchingDict);
    io_iterator_t present = 0;
    // This call consumes the extra dictionary reference taken above.
    if (IOServiceGetMatchingServices(_qvapiMasterDevicePort, mMatchingDict, &present) !=
        kIOReturnSuccess)
        return;
    ServicePublishCallback(nullptr, present);
    IOObjectRelease(present);
}

void ServicePublishCallback(void*, io_iterator_t iterator) {
    std::this_thread::sleep_for(platform::scaled(kPublishSettleTime));
    while (io_service_t service = IOIteratorNext(iterator)) {
        ServicePublished(service);
        IOObjectRelease(service);
    }
}

void ServiceTerminateCallback(void*, io_iterator_t iterator) {
    while (io_service_t service = IOIteratorNext(iterator)) {
        ServiceTerminated(service);
        IOObjectRelease(service);
    }
}

void ServicePublished(io_service_t service) {
    // Read first, so that nothing can throw while the new device is held by a plain pointer.
    std::string serialNumber = serialNumberOf(service);
    const std::uint32_t locationID = locationIDOf(service);
    auto* device = new USBDevice(service);
    device->serialNumber_ = std::move(serialNumber);
    device->locationID_ = locationID;
    auto* slot = std::ranges::find(qvapiDeviceMap, nullptr);
    if (slot == qvapiDeviceMap.end()) {
        // The table is full: the device is reported but not held, so it lives only as long as
        // the application keeps a reference of its own.
        device->retain();
        report(device, QVAPI_DeviceAttached);
        device->release();
        return;
    }
    *slot = device;
    device->retain();
    // Without it only event 3 is lost for this device.
    IOServiceAddInterestNotification(_qvapiNotifyPort, service, kIOGeneralInterest,
                                     USBDevice::ServiceInterestCallback, device,
                                     &device->interestNotification);
    report(device, QVAPI_DeviceAttached);
}

void ServiceTerminated(io_service_t service) {
    auto* slot = std::ranges::find_if(qvapiDeviceMap, [service](const USBDevice* device) {
        // Handles can be compared directly: the device keeps its service retained, and the same
        // service has the same port name within a task.
        return device && device->getDeviceInstance() == service;
    });
    // A device that found the table full has no slot, so its termination raises no event here.
    if (slot == qvapiDeviceMap.end())
        return;
    USBDevice* device = *slot;
    // The table's reference keeps the device valid throughout the application's handler.
    report(device, QVAPI_DeviceDetached);
    // Closes the connection even if the application still holds the device; the release then
    // deletes the object only if the table had the last reference.
    device->close();
    device->release();
    *slot = nullptr;
}

void USBDevice::ServiceInterestCallback(void* refCon, io_service_t, natural_t messageType,
                                        void* messageArgument) {
    if (refCon)
        static_cast<USBDevice*>(refCon)->onServiceInterestCallback(messageType, messageArgument);
}

void USBDevice::onServiceInterestCallback(natural_t messageType, void* messageArgument) {
    if (!messageArgument || messageType != kIOMessageServicePropertyChange)
        return;
    std::uint32_t words[2];
    // Copied out, so the argument's alignment does not matter.
    std::memcpy(words, messageArgument, sizeof words);
    // Both words must match: 36 and 3 raise the event, 36 and 4 do not.
    if (words[0] == kNotificationWord0 && words[1] == kNotificationWord1)
        report(this, QVAPI_DeviceNotification);
}

driver::DriverReach qvapiDriverReach() {
    return driver::driverBackend().reach();
}

void qvapiTerm() {
    // The source leaves the run loop before anything it could report on is released.
    if (_qvapiRunLoop && _qvapiRunLoopSource)
        CFRunLoopRemoveSource(_qvapiRunLoop, _qvapiRunLoopSource, kCFRunLoopDefaultMode);
    releaseObject(_qvapiServicePublishIterator);
    releaseObject(mServiceTerminateIterator);
    if (_qvapiMasterDevicePort != 0)
        mach_port_deallocate(mach_task_self(), _qvapiMasterDevicePort);
    _qvapiMasterDevicePort = 0;
    CFRelease(mMatchingDict);
    mMatchingDict = nullptr;
    for (USBDevice*& device : qvapiDeviceMap) {
        if (!device)
            continue;
        // An explicit close is needed because the release deletes, and so closes, only a device
        // that nobody else holds.
        device->close();
        device->release();
        device = nullptr;
    }
    // Last, after the devices' interest registrations on it have ended.
    IONotificationPortDestroy(_qvapiNotifyPort);
    _qvapiNotifyPort = nullptr;
    _qvapiRunLoopSource = nullptr;
    _qvapiRunLoop = nullptr;
    mIteratorsNeedEmptying = false;
    _qvapiCallbackFunction = nullptr;
    qvapiCallbackContext = nullptr;
}
