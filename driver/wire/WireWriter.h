#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace driver::wire {

// Builds one frame: a 32-bit little-endian body length, then the body. Every value goes out in
// little-endian order, whatever the host's.
class WireWriter {
public:
    explicit WireWriter(std::uint8_t type);

    WireWriter& u8(std::uint8_t value);
    WireWriter& u16(std::uint16_t value);
    WireWriter& u32(std::uint32_t value);
    WireWriter& i32(std::int32_t value);
    WireWriter& u64(std::uint64_t value);
    WireWriter& boolean(bool value) { return u8(value ? 1 : 0); }
    // A 16-bit length, then the characters; at most kMaxText of them.
    WireWriter& text(std::string_view value);
    // A 32-bit length, then the bytes; at most kMaxData of them.
    WireWriter& data(std::span<const std::uint8_t> value);

    // The frame. Throws std::length_error when a field or the body is over its limit: the
    // senders keep within them, so that is a fault of the program.
    [[nodiscard]] std::vector<std::uint8_t> finish() &&;

private:
    std::vector<std::uint8_t> frame_;
};

} // namespace driver::wire
