#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace driver::wire {

// Reads the fields of one frame's body in the order WireWriter wrote them. A read past the end
// or over a field's limit fails, and so does every read after it: the decoder checks
// `complete()` once, at the end.
class WireReader {
public:
    explicit WireReader(std::span<const std::uint8_t> body) : body_(body) {}

    std::uint8_t u8();
    std::uint16_t u16();
    std::uint32_t u32();
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    std::uint64_t u64();
    // Only 0 or 1.
    bool boolean();
    // Printable ASCII only.
    std::string text();
    std::vector<std::uint8_t> data();
    // A count of items that each take at least `itemSize` bytes; more than there is room for
    // fails, so that no count makes the decoder reserve more than the frame holds.
    std::size_t count(std::size_t itemSize, std::size_t limit);

    // Every read so far succeeded and the whole body was read.
    [[nodiscard]] bool complete() const { return ok_ && position_ == body_.size(); }
    [[nodiscard]] bool ok() const { return ok_; }

private:
    [[nodiscard]] std::span<const std::uint8_t> take(std::size_t size);
    void fail() { ok_ = false; }

    std::span<const std::uint8_t> body_;
    std::size_t position_ = 0;
    bool ok_ = true;
};

} // namespace driver::wire
