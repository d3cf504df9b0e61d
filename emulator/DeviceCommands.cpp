#include "driver/QVE_DriverCommand.h"
#include "driver/QvModel.h"
#include "emulator/CommandTable.h"
#include "emulator/FirmwareBody.h"

#include <array>
#include <cstring>
#include <string>

namespace emulator {

using driver::kStatusBadArgument;
using driver::kStatusError;
using driver::kStatusSuccess;
using driver::Status;

namespace {

constexpr std::size_t kDeviceDescriptorSize = 16;
constexpr std::size_t kFirmwareTextField = 16;

// The type of `value` decides how many bytes are written, so the callers name T instead of leaving
// it to deduction. They also keep offset + sizeof(T) within the 16 bytes.
template <typename T>
void put(std::array<std::uint8_t, kDeviceDescriptorSize>& bytes, std::size_t offset, T value) {
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

// Code 0: the model's name.
Status answerDeviceText0(CommandContext& context) {
    const auto model = qvmodel::byProductId(context.device.productId());
    context.record.answerText(model ? std::string(model->name) : std::string("unknown model"));
    return kStatusSuccess;
}

// Code 1: the serial number, the one its service is published with.
Status answerDeviceText1(CommandContext& context) {
    context.record.answerText(context.device.serialNumber());
    return kStatusSuccess;
}

Status answerDeviceFlag(CommandContext& context) {
    context.record.answerWord(1);
    return kStatusSuccess;
}

// Vendor ID at 0, the running firmware's major and minor at 2, the device id at 4, the product
// ID at 8 (the one field the client reads), zero from 10.
Status answerDeviceDescriptor(CommandContext& context) {
    std::array<std::uint8_t, kDeviceDescriptorSize> descriptor{};
    const FirmwareVersion& running = context.device.running();
    put<std::uint16_t>(descriptor, 0, qvmodel::kVendorId);
    put<std::uint16_t>(descriptor, 2,
                       static_cast<std::uint16_t>(running.major << 8 | running.minor));
    put<std::uint32_t>(descriptor, 4, context.device.id());
    put<std::uint16_t>(descriptor, 8, context.device.productId());
    context.record.answerBytes(descriptor);
    return kStatusSuccess;
}

Status answerDriverVersion(CommandContext& context) {
    context.record.answerWord(context.device.driverVersion());
    return kStatusSuccess;
}

Status answerFirmwareVersion(CommandContext& context) {
    context.record.answerWord(context.device.running().packed());
    return kStatusSuccess;
}

Status answerFirmwareVersionText(CommandContext& context) {
    // The 16-byte field keeps at most 15 characters before the NUL.
    context.record.answerText(context.device.running().reportedText, kFirmwareTextField);
    return kStatusSuccess;
}

Status prepareFirmwareUpdate(CommandContext& context) {
    return context.device.prepare();
}

// The device hands over a whole block, of which the record gets the first `length` bytes.
// controlRequest() has already limited that length, and a failed read returns before the record is
// touched.
Status readBlock(CommandContext& context, const ControlRequest& request) {
    FirmwareBlock block;
    const Status status = context.device.readBlock(request.wIndex, block);
    if (status != kStatusSuccess)
        return status;
    context.record.answerRequest(context.device.requestLayout(),
                                 std::span(block).first(request.length));
    return kStatusSuccess;
}

Status controlRequest(CommandContext& context) {
    const RequestLayout layout = context.device.requestLayout();
    const ControlRequest request = context.record.controlRequest(layout);
    // The length comes from the caller's record and goes to first() below, which requires it to be
    // no more than the span holds. 128 passes and 129 is a bad argument, whatever the kind of
    // request.
    if (request.length > kRequestDataSize)
        return kStatusBadArgument;
    switch (request.kind()) {
    case RequestKind::writeBlock:
        return context.device.writeBlock(request.wIndex,
                                         context.record.requestData(layout).first(request.length));
    case RequestKind::readBlock:
        return readBlock(context, request);
    case RequestKind::commit:
        return context.device.commit();
    case RequestKind::replug:
        context.replugRequested = true;
        return kStatusSuccess;
    case RequestKind::other:
        break;
    }
    // A request the device does not know: it stalls.
    return kStatusError;
}

Status sendCPortBytes(CommandContext& context) {
    // The count is at byte 4 and the bytes start at 5. The largest count, 255, ends exactly at
    // 260, the record's size, so range() accepts every count.
    const std::uint8_t count = context.record.byte(kPayloadOffset);
    if (count == 0)
        return kStatusBadArgument;
    context.device.receiveCPortBytes(context.record.range(kPayloadOffset + 1, count));
    return kStatusSuccess;
}

} // namespace

// Call this once per table, since a number added twice makes add() throw.
void addDeviceCommands(CommandTable& table) {
    table.add(QVE_ReadDeviceText0, answerDeviceText0);
    table.add(QVE_ReadDeviceText1, answerDeviceText1);
    table.add(QVE_ReadDeviceFlag, answerDeviceFlag);
    table.add(QVE_ReadDeviceDescriptor, answerDeviceDescriptor);
    table.add(QVE_ReadDriverVersion, answerDriverVersion);
    table.add(QVE_ReadFirmwareVersion, answerFirmwareVersion);
    table.add(QVE_ReadFirmwareVersionText, answerFirmwareVersionText);
    table.add(QVE_PrepareFirmwareUpdate, prepareFirmwareUpdate);
    table.add(QVE_UsbRequest, controlRequest);
    table.add(QVE_SendCPortBytes, sendCPortBytes);
}

} // namespace emulator
