/*
 * Carries out USB control requests, version and descriptor queries, and byte sending for a
 * USBDevice. Control requests pass through request(), which picks one of two record layouts by the
 * major number in driverVersion and hands over to sendRequest, so the driver version must have
 * been read before the choice can be right. versionMutex_ guards that shared field. The driver
 * version and the descriptor are fetched straight through DeviceIoControl, while firmware queries
 * and byte sending use dispatch().
 */
#include "device/USBDevice.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

constexpr unsigned char kReplugRequest = 0x52;
// The count of a command-36 record is one byte, and 5 + 255 bytes fill the record exactly.
constexpr std::uint32_t kCPortChunkSize = 255;

// Fills a command-34 record in `Layout`, sends it and copies a device-to-host answer back.
template <class Layout>
bool sendRequest(USBDevice& device, EDirection direction, EDRQ_Level level,
                 EDRQ_Recipient recipient, unsigned char bRequest, unsigned short wValue,
                 unsigned short wIndex, char* buffer, unsigned short length) {
    Layout request;
    request.command = QVE_UsbRequest;
    request.direction = direction;
    request.level = level;
    request.recipient = recipient;
    request.bRequest = bRequest;
    request.wValue = wValue;
    request.wIndex = wIndex;
    request.length = length;
    // USBDevice::request has already limited `length` to 128, the size of `data`, and this copy
    // relies on it. It also runs for device-to-host requests.
    if (buffer && length != 0)
        std::memcpy(request.data.data(), buffer, length);
    // bit_cast compiles only because Layout and QV_Dispatch have the same size, 260 bytes; a
    // change to a layout must keep that.
    auto record = std::bit_cast<QV_Dispatch>(request);
    if (!device.dispatch(record, true))
        return false;
    if (direction == kDirectionDeviceToHost && buffer) {
        // With 64 bytes asked for, an answer length of 18 copies 18 and one of 500 copies 64.
        const auto answer = std::bit_cast<Layout>(record);
        // The driver's count is not trusted beyond the data area or what was asked for.
        const std::uint32_t received = std::min<std::uint32_t>(
            {answer.length, static_cast<std::uint32_t>(answer.data.size()), length});
        std::memcpy(buffer, answer.data.data(), received);
    }
    return true;
}

} // namespace

bool USBDevice::request(EDirection direction, EDRQ_Level level, EDRQ_Recipient recipient,
                        unsigned char bRequest, unsigned short wValue, unsigned short wIndex,
                        char* buffer, unsigned short length) {
    if (!isOpen() || length > QV_Dispatch::kRequestDataSize)
        return false;
    if (requestLayoutMajor() == 1)
        return sendRequest<QV_Dispatch::LayoutA>(*this, direction, level, recipient, bRequest,
                                                 wValue, wIndex, buffer, length);
    return sendRequest<QV_Dispatch::LayoutB>(*this, direction, level, recipient, bRequest, wValue,
                                             wIndex, buffer, length);
}

bool USBDevice::replugDevice() {
    if (!isOpen())
        return false;
    return request(kDirectionHostToDevice, kLevelVendor, kRecipientDevice, kReplugRequest, 0, 0,
                   nullptr, 0);
}

bool USBDevice::prepareFirmwareUpdate() {
    QV_Dispatch record(QVE_PrepareFirmwareUpdate);
    return dispatch(record, true);
}

bool USBDevice::getFirmwareVersion(QvVersion& version) {
    // Cleared first, so a failed call leaves an empty version rather than an old one.
    version = QvVersion{};
    if (!isOpen())
        return false;
    QV_Dispatch packed(QVE_ReadFirmwareVersion);
    if (!dispatch(packed, false))
        return false;
    version = qvapiUnpackVersion(packed.word(0));
    version.letter = static_cast<char>(version.build);
    _qvapiMakeVersionStringFirmware(version);
    // The version stands without the device's own text.
    if (QV_Dispatch text(QVE_ReadFirmwareVersionText); dispatch(text, false)) {
        std::memcpy(version.reportedText, text.payload.data(), sizeof version.reportedText);
        // The copy may fill the whole field, so the last byte is forced to 0 to end the string.
        version.reportedText[sizeof version.reportedText - 1] = 0;
    }
    return true;
}

// The driver is queried into a local before the lock is taken, so requestLayoutMajor does not wait
// for that query. A failed read still overwrites `version`, with a default QvVersion.
bool USBDevice::getDriverVersion(QvVersion& version) {
    QvVersion read;
    const bool ok = readDriverVersion(read);
    // `version` may be this device's driverVersion, which requests read on other threads.
    std::lock_guard lock(versionMutex_);
    version = read;
    return ok;
}

bool USBDevice::readDriverVersion(QvVersion& version) {
    if (!isOpen())
        return false;
    std::uint32_t packed = 0;
    std::uint32_t count = 0;
    if (!DeviceIoControl(connection, kControlDriverVersion, nullptr, 0, &packed, sizeof packed,
                         &count, nullptr))
        return false;
    version = qvapiUnpackVersion(packed);
    version.letter = '0';
    _qvapiMakeVersionString(version);
    return true;
}

std::int32_t USBDevice::requestLayoutMajor() const {
    std::lock_guard lock(versionMutex_);
    return driverVersion.major;
}

bool USBDevice::getDeviceDescriptor(QV_DeviceDescriptor& descriptor) {
    if (!isOpen())
        return false;
    descriptor = QV_DeviceDescriptor{};
    return DeviceIoControl(connection, kControlDeviceDescriptor, &descriptor, sizeof descriptor,
                           &descriptor, sizeof descriptor, nullptr, nullptr);
}

// Splits the bytes into records of a count byte followed by up to 255 bytes: 600 go out as 255,
// 255 and 90. A failure stops the loop, and the chunks already sent stay sent. On an open device,
// a zero length or null `bytes` returns true with nothing sent.
bool USBDevice::sendCPortBytes(std::uint32_t length, const unsigned char* bytes) {
    if (!isOpen())
        return false;
    if (length == 0 || !bytes)
        return true;
    for (std::uint32_t sent = 0; sent < length;) {
        const std::uint32_t chunk = std::min(length - sent, kCPortChunkSize);
        QV_Dispatch record(QVE_SendCPortBytes);
        record.payload[0] = static_cast<unsigned char>(chunk);
        std::memcpy(record.payload.data() + 1, bytes + sent, chunk);
        if (!dispatch(record, false))
            return false;
        sent += chunk;
    }
    return true;
}

// The cast is unchecked, so `device` must point to a USBDevice or be null, which gives false.
// Bytes and length come in the opposite order to sendCPortBytes.
bool USBDevice::sendCPortBytesStatic(void* device, const unsigned char* bytes,
                                     std::uint32_t length) {
    return device && static_cast<USBDevice*>(device)->sendCPortBytes(length, bytes);
}

bool USBDevice::writeXqData(XqCPortBase*, std::uint32_t) {
    return false;
}
