/*
 * Decodes little-endian fields from a frame body. Every read draws its bytes through take, which
 * advances position_ or marks the reader failed. A failure is never cleared, and reads after it
 * give zero or empty values, so a caller can read on and check once at the end.
 */
#include "driver/wire/WireReader.h"

#include "driver/wire/WireLimits.h"

#include <algorithm>

namespace driver::wire {

std::span<const std::uint8_t> WireReader::take(std::size_t size) {
    // position_ never passes the body's end, so the subtraction cannot wrap, whereas position_ +
    // size could.
    if (!ok_ || body_.size() - position_ < size) {
        fail();
        return {};
    }
    const auto taken = body_.subspan(position_, size);
    position_ += size;
    return taken;
}

std::uint8_t WireReader::u8() {
    const auto bytes = take(1);
    return bytes.empty() ? 0 : bytes[0];
}

std::uint16_t WireReader::u16() {
    // The low half is read in its own statement because the operands of | may be evaluated in
    // either order.
    const std::uint16_t low = u8();
    return static_cast<std::uint16_t>(low | u8() << 8);
}

std::uint32_t WireReader::u32() {
    const std::uint32_t low = u16();
    return low | static_cast<std::uint32_t>(u16()) << 16;
}

std::uint64_t WireReader::u64() {
    const std::uint64_t low = u32();
    return low | static_cast<std::uint64_t>(u32()) << 32;
}

bool WireReader::boolean() {
    const std::uint8_t value = u8();
    if (value > 1)
        fail();
    return value == 1;
}

std::string WireReader::text() {
    const std::size_t size = u16();
    if (size > kMaxText) {
        fail();
        return {};
    }
    const auto bytes = take(size);
    if (!std::all_of(bytes.begin(), bytes.end(),
                     [](std::uint8_t c) { return c >= 0x20 && c < 0x7F; }))
        fail();
    return ok_ ? std::string(bytes.begin(), bytes.end()) : std::string{};
}

std::vector<std::uint8_t> WireReader::data() {
    const std::size_t size = u32();
    if (size > kMaxData) {
        fail();
        return {};
    }
    const auto bytes = take(size);
    return {bytes.begin(), bytes.end()};
}

std::size_t WireReader::count(std::size_t itemSize, std::size_t limit) {
    const std::size_t value = u32();
    // Dividing the room left, rather than multiplying the count, avoids overflow; itemSize must
    // not be 0.
    if (!ok_ || value > limit || value > (body_.size() - position_) / itemSize) {
        fail();
        return 0;
    }
    return value;
}

} // namespace driver::wire
