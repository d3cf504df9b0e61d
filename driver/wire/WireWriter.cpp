/*
 * Builds a frame in one growing buffer whose first four bytes are held for the length. The
 * constructor writes the type byte, the field methods append and return the writer for chaining,
 * and finish, callable only on an rvalue, fills in the length and gives the buffer away.
 */
#include "driver/wire/WireWriter.h"

#include "driver/wire/WireLimits.h"

#include <stdexcept>

namespace driver::wire {

WireWriter::WireWriter(std::uint8_t type) : frame_(kFrameHeaderSize, 0) {
    u8(type);
}

WireWriter& WireWriter::u8(std::uint8_t value) {
    frame_.push_back(value);
    return *this;
}

WireWriter& WireWriter::u16(std::uint16_t value) {
    return u8(static_cast<std::uint8_t>(value)).u8(static_cast<std::uint8_t>(value >> 8));
}

WireWriter& WireWriter::u32(std::uint32_t value) {
    return u16(static_cast<std::uint16_t>(value)).u16(static_cast<std::uint16_t>(value >> 16));
}

WireWriter& WireWriter::i32(std::int32_t value) {
    return u32(static_cast<std::uint32_t>(value));
}

WireWriter& WireWriter::u64(std::uint64_t value) {
    return u32(static_cast<std::uint32_t>(value)).u32(static_cast<std::uint32_t>(value >> 32));
}

WireWriter& WireWriter::text(std::string_view value) {
    // Checked before anything is appended; it also keeps the size within the 16-bit length.
    if (value.size() > kMaxText)
        throw std::length_error("wire text over its limit");
    u16(static_cast<std::uint16_t>(value.size()));
    frame_.insert(frame_.end(), value.begin(), value.end());
    return *this;
}

WireWriter& WireWriter::data(std::span<const std::uint8_t> value) {
    if (value.size() > kMaxData)
        throw std::length_error("wire data over its limit");
    u32(static_cast<std::uint32_t>(value.size()));
    frame_.insert(frame_.end(), value.begin(), value.end());
    return *this;
}

std::vector<std::uint8_t> WireWriter::finish() && {
    const std::size_t body = frame_.size() - kFrameHeaderSize;
    if (body > kMaxFrameSize)
        throw std::length_error("wire frame over its limit");
    // The length leaves out its own four bytes: a body of 261 bytes starts with 05 01 00 00.
    for (std::size_t i = 0; i < kFrameHeaderSize; ++i)
        frame_[i] = static_cast<std::uint8_t>(body >> (8 * i));
    // frame_ is a member, so without the move it would be copied.
    return std::move(frame_);
}

} // namespace driver::wire
