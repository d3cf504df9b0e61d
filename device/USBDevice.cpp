/*
 * Wraps one IOKit service as a reference-counted device with at most one open connection to the
 * driver. Opening connects, requires the driver's version to be readable, then fetches the
 * descriptive items. Those reads go through DeviceIoControl, which turns a control code into a
 * command record and has dispatch exchange it with the driver over the current connection.
 */
#include "device/USBDevice.h"

#include "platform/iokit/IOKitLib.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// The user-client type of the driver's device connection.
constexpr std::uint32_t kUserClientType = 2;
// The driver's method that answers QV_Dispatch records.
constexpr std::uint32_t kDispatchMethod = 0;

struct ControlCode {
    int code;
    std::uint32_t command;
    bool terminateText; // the last byte copied is set to NUL
};

} // namespace

// Takes its own reference, so the service handle outlives the caller's, which discovery releases
// right after publishing.
USBDevice::USBDevice(io_service_t serviceHandle) : service(serviceHandle) {
    if (service != 0)
        IOObjectRetain(service);
}

USBDevice::~USBDevice() {
    close();
    if (interestNotification != 0)
        IOObjectRelease(interestNotification);
    if (service != 0)
        IOObjectRelease(service);
}

void USBDevice::retain() {
    ++references;
}

// The object deletes itself at zero, so it must come from `new`, and a caller must not touch it
// after giving up its reference.
void USBDevice::release() {
    if (--references == 0)
        delete this;
}

bool USBDevice::open(bool) {
    // An open device keeps its connection, and nothing is read again.
    if (isOpen())
        return true;
    if (service == 0)
        return false;
    io_connect_t opened = 0;
    if (IOServiceOpen(service, mach_task_self(), kUserClientType, &opened) != kIOReturnSuccess) {
        connection = 0;
        return false;
    }
    connection = opened;
    // The version read is the one that decides: if it fails, the new connection is closed and the
    // open fails.
    if (!getDriverVersion(driverVersion)) {
        close();
        return false;
    }
    // Informational only: a failed read leaves the item as it was.
    std::uint32_t count = 0;
    DeviceIoControl(connection, kControlDeviceText0, nullptr, 0, deviceText0, sizeof deviceText0,
                    &count, nullptr);
    DeviceIoControl(connection, kControlDeviceText1, nullptr, 0, deviceText1, sizeof deviceText1,
                    &count, nullptr);
    // Starts at 0, so a failed read makes `deviceFlag` false.
    std::uint32_t flag = 0;
    DeviceIoControl(connection, kControlDeviceFlag, nullptr, 0, &flag, sizeof flag, &count,
                    nullptr);
    deviceFlag = flag != 0;
    // Asked again because another thread may have closed the connection during the reads.
    return isOpen();
}

void USBDevice::close() {
    // Taken out first, so that a call on another thread sees 0 or a handle that fails cleanly.
    if (const io_connect_t open = connection.exchange(0); open != 0)
        CloseHandle(open);
}

bool USBDevice::isOpen() const {
    return connection != 0;
}

io_service_t USBDevice::getDeviceInstance() const {
    return service;
}

const std::string& USBDevice::getSerialNumber() const {
    return serialNumber_;
}

std::uint32_t USBDevice::getLocationID() const {
    return locationID_;
}

bool USBDevice::dispatch(QV_Dispatch& record, bool checkSize) {
    // Copied once, so the test and the call use the same handle even if close() runs in between.
    const io_connect_t open = connection;
    if (open == 0)
        return false;
    // The record is both request and answer: the driver's reply overwrites it, and `outputSize`
    // comes back as the length returned.
    IOByteCount outputSize = sizeof record;
    if (IOConnectMethodStructureIStructureO(open, kDispatchMethod, sizeof record, &outputSize,
                                            &record, &record) != kIOReturnSuccess)
        return false;
    return !checkSize || outputSize == sizeof record;
}

bool USBDevice::DeviceIoControl(unsigned int handle, int code, void*, std::uint32_t,
                                void* outBuffer, std::uint32_t outSize,
                                std::uint32_t* bytesReturned, void*) {
    static constexpr std::array<ControlCode, 5> kControlCodes{{
        {kControlDeviceText0, QVE_ReadDeviceText0, true},
        {kControlDeviceText1, QVE_ReadDeviceText1, true},
        {kControlDeviceDescriptor, QVE_ReadDeviceDescriptor, false},
        {kControlDeviceFlag, QVE_ReadDeviceFlag, false},
        {kControlDriverVersion, QVE_ReadDriverVersion, false},
    }};
    if (handle == 0)
        return false;
    // Limited by the payload and the caller's buffer, not by how much the driver filled in; a null
    // buffer gives 0.
    const std::uint32_t copyLength =
        outBuffer ? std::min<std::uint32_t>(QV_Dispatch::kPayloadSize, outSize) : 0;
    // Cleared up front, so failures past this point report 0 bytes.
    if (bytesReturned)
        *bytesReturned = 0;
    const auto* entry = std::ranges::find(kControlCodes, code, &ControlCode::code);
    if (entry == kControlCodes.end())
        return false;
    QV_Dispatch record(entry->command);
    const bool answered = dispatch(record, true);
    // Leaving here when there is nothing to copy also keeps `copyLength - 1` below from wrapping
    // round.
    if (!answered || copyLength == 0)
        return answered;
    auto* out = static_cast<unsigned char*>(outBuffer);
    std::memcpy(out, record.payload.data(), copyLength);
    // Costs one character: 16 bytes copied hold at most 15 characters of text.
    if (entry->terminateText)
        out[copyLength - 1] = 0;
    if (bytesReturned)
        *bytesReturned = copyLength;
    return true;
}

void CloseHandle(unsigned int handle) {
    if (handle != 0)
        IOServiceClose(handle);
}
