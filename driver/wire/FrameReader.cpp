/*
 * Collects stream bytes and cuts them into frame bodies. The caller appends what it received, then
 * calls next until it stops returning a frame, because one append can complete several.
 */
#include "driver/wire/FrameReader.h"

#include "driver/wire/WireLimits.h"

namespace driver::wire {

void FrameReader::append(std::span<const std::uint8_t> bytes) {
    // Drop what was handed out before the buffer grows again.
    if (start_ != 0) {
        // next only moves start_, so the bytes it passed are erased once per append, not once per
        // frame.
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
    }
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

FrameReader::Result FrameReader::next(std::vector<std::uint8_t>& body) {
    if (malformed_)
        return Result::malformed;
    if (buffered() < kFrameHeaderSize)
        return Result::needMore;
    std::size_t length = 0;
    for (std::size_t i = 0; i < kFrameHeaderSize; ++i)
        length |= static_cast<std::size_t>(buffer_[start_ + i]) << (8 * i);
    if (length == 0 || length > kMaxFrameSize) {
        malformed_ = true;
        return Result::malformed;
    }
    // Nothing is consumed yet, so the header is simply read again after the next append.
    if (buffered() < kFrameHeaderSize + length)
        return Result::needMore;
    const auto first = buffer_.begin() + static_cast<std::ptrdiff_t>(start_ + kFrameHeaderSize);
    body.assign(first, first + static_cast<std::ptrdiff_t>(length));
    start_ += kFrameHeaderSize + length;
    return Result::frame;
}

} // namespace driver::wire
