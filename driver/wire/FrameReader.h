#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace driver::wire {

// Cuts the bytes of a stream into frames: a 32-bit little-endian body length (1 to
// kMaxFrameSize), then the body. A length out of range makes the stream malformed for good: there
// is no way to find the next frame after it.
class FrameReader {
public:
    enum class Result { needMore, frame, malformed };

    void append(std::span<const std::uint8_t> bytes);
    // Moves the next whole frame's body into `body`.
    Result next(std::vector<std::uint8_t>& body);
    // Bytes received but not yet handed out.
    [[nodiscard]] std::size_t buffered() const { return buffer_.size() - start_; }

private:
    std::vector<std::uint8_t> buffer_;
    std::size_t start_ = 0;
    bool malformed_ = false;
};

} // namespace driver::wire
