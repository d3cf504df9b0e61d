#pragma once

#include "device/USBDevice.h"
#include "driver/DriverReach.h"
#include "platform/iokit/IOTypes.h"

#include <array>
#include <cstddef>
#include <cstdint>

// Device discovery: every published service of the driver's class becomes a USBDevice in a table
// of 128 slots and is reported to the application's callback; every terminated one is reported,
// closed and released. Everything here runs on the thread whose run loop was current at
// `qvapiInit`, which must also be the thread of `qvapiTerm` and of every retain and release.

enum QVAPI_CBEvent : std::int32_t {
    QVAPI_DeviceAttached = 1,     // new, not open
    QVAPI_DeviceDetached = 2,     // closed and released by the table right after the callback
    QVAPI_DeviceNotification = 3, // the driver's notification message
};

using QVAPI_Callback = void (*)(void* context, USBDevice* device, QVAPI_CBEvent event);

// The NUL-terminated IOKit class name of the driver's service.
using GUID = char[256];

// Starts discovery with `callback` (may be null) and its `context`; the devices present now are
// reported before it returns. Does nothing while discovery runs. A class name without a NUL in its
// 256 characters starts nothing.
void qvapiInit(QVAPI_Callback callback, void* context, const GUID& className);
// Ends discovery: closes and releases every device in the table without an event. A device the
// application still holds stays usable as an object, closed. Discovery may then start again.
void qvapiTerm();

// Whether the driver answers: without it discovery finds nothing, whatever is plugged in. Any
// thread; never waits.
driver::DriverReach qvapiDriverReach();

// The steps of discovery, named for the notifications they serve.
void _qvapiScanServices();
void ServicePublishCallback(void* refCon, io_iterator_t iterator);
void ServiceTerminateCallback(void* refCon, io_iterator_t iterator);
void ServicePublished(io_service_t service);
void ServiceTerminated(io_service_t service);

// The device table; null marks a free slot. It holds one reference to each device in it.
inline constexpr std::size_t kQvapiDeviceSlots = 128;
extern std::array<USBDevice*, kQvapiDeviceSlots> qvapiDeviceMap;
