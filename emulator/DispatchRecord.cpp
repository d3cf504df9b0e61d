/*
 * Copies a command record in, reads its fields at byte offsets and writes answers over the same
 * bytes. Word and request accesses go through load16(), load32() and store32(), which throw
 * std::out_of_range for a field beyond the record. One command has to use the same layout for
 * reading its request and for answering it, or the answer lands on other fields.
 */
#include "emulator/DispatchRecord.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace emulator {

namespace {

struct RequestOffsets {
    std::size_t direction, level, recipient, bRequest, wValue, wIndex, length, data;
};

constexpr RequestOffsets kLayoutA{4, 8, 12, 16, 18, 20, 24, 28};
constexpr RequestOffsets kLayoutB{140, 144, 148, 152, 136, 138, 132, 4};
// controlRequest() reads bRequest by plain indexing, without checkField(), so its offset is proved
// here. Layout A's, 16, lies before its data and is covered by the first assertion, 28 + 128 =
// 156.
static_assert(kLayoutA.data + kRequestDataSize <= kDispatchRecordSize);
static_assert(kLayoutB.bRequest < kDispatchRecordSize);

constexpr const RequestOffsets& offsetsOf(RequestLayout layout) {
    return layout == RequestLayout::a ? kLayoutA : kLayoutB;
}

} // namespace

RequestLayout requestLayoutFor(std::uint32_t packedDriverVersion) {
    // The top byte is the major version: 0x01020400 gives 1 and layout A, 0x02000000 gives 2 and
    // layout B.
    return packedDriverVersion >> 24 == 1 ? RequestLayout::a : RequestLayout::b;
}

// `bytes` must point to at least 260 readable bytes.
DispatchRecord::DispatchRecord(const void* bytes) {
    std::memcpy(bytes_.data(), bytes, bytes_.size());
}

std::span<const std::uint8_t> DispatchRecord::range(std::size_t offset, std::size_t size) const {
    checkField(offset, size);
    return std::span(bytes_).subspan(offset, size);
}

void DispatchRecord::answerWord(std::uint32_t value) {
    std::fill_n(bytes_.begin() + kPayloadOffset, kPayloadSize, 0);
    setWord(0, value);
}

void DispatchRecord::answerBytes(std::span<const std::uint8_t> bytes) {
    std::fill_n(bytes_.begin() + kPayloadOffset, kPayloadSize, 0);
    std::copy_n(bytes.begin(), std::min(bytes.size(), kPayloadSize),
                bytes_.begin() + kPayloadOffset);
}

void DispatchRecord::answerText(std::string_view text, std::size_t field) {
    std::fill_n(bytes_.begin() + kPayloadOffset, kPayloadSize, 0);
    const std::size_t room = std::min(field, kPayloadSize);
    // The NUL comes from the zero fill above, which is why one byte of the field is held back. A
    // field of 0 leaves the payload empty, and skipping it keeps room - 1 from wrapping.
    if (room != 0)
        std::copy_n(text.begin(), std::min(text.size(), room - 1), bytes_.begin() + kPayloadOffset);
}

ControlRequest DispatchRecord::controlRequest(RequestLayout layout) const {
    const RequestOffsets& at = offsetsOf(layout);
    return ControlRequest{load32(at.direction), load32(at.level),  load32(at.recipient),
                          bytes_[at.bRequest],  load16(at.wValue), load16(at.wIndex),
                          load32(at.length)};
}

std::span<const std::uint8_t> DispatchRecord::requestData(RequestLayout layout) const {
    return range(offsetsOf(layout).data, kRequestDataSize);
}

// Nothing is wiped here, so the request's other fields go back as sent and data past `count` keeps
// its old bytes.
void DispatchRecord::answerRequest(RequestLayout layout, std::span<const std::uint8_t> received) {
    const RequestOffsets& at = offsetsOf(layout);
    const std::size_t count = std::min(received.size(), kRequestDataSize);
    std::copy_n(received.begin(), count, bytes_.begin() + static_cast<std::ptrdiff_t>(at.data));
    store32(at.length, static_cast<std::uint32_t>(count));
}

void DispatchRecord::checkField(std::size_t offset, std::size_t size) const {
    // Compares by subtraction because offset + size could wrap. Offset 258 with size 4 passes the
    // first test, then fails as 4 > 2.
    if (offset > bytes_.size() || size > bytes_.size() - offset)
        throw std::out_of_range("DispatchRecord field beyond the record");
}

std::uint16_t DispatchRecord::load16(std::size_t offset) const {
    checkField(offset, 2);
    std::uint16_t value;
    std::memcpy(&value, bytes_.data() + offset, sizeof value);
    return value;
}

std::uint32_t DispatchRecord::load32(std::size_t offset) const {
    checkField(offset, 4);
    std::uint32_t value;
    std::memcpy(&value, bytes_.data() + offset, sizeof value);
    return value;
}

void DispatchRecord::store32(std::size_t offset, std::uint32_t value) {
    checkField(offset, 4);
    std::memcpy(bytes_.data() + offset, &value, sizeof value);
}

} // namespace emulator
