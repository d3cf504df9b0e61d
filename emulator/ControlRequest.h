#pragma once

#include <cstddef>
#include <cstdint>

namespace emulator {

// The values of the setup packet's request-type bits as the record carries them.
constexpr std::uint32_t kHostToDevice = 0;
constexpr std::uint32_t kDeviceToHost = 0x80;
constexpr std::uint32_t kStandardRequest = 0;
constexpr std::uint32_t kVendorRequest = 0x40;
constexpr std::uint32_t kRecipientDevice = 0;

// The device's requests of a firmware update.
constexpr std::uint8_t kRequestBlock = 0x55;
constexpr std::uint8_t kRequestCommit = 0x0B;
constexpr std::uint16_t kCommitIndex = 1;
constexpr std::uint8_t kRequestReplug = 0x52;

constexpr std::size_t kRequestDataSize = 128;

enum class RequestKind { writeBlock, readBlock, commit, replug, other };

// One USB control request of command 34, without its data.
struct ControlRequest {
    std::uint32_t direction = 0;
    std::uint32_t level = 0;
    std::uint32_t recipient = 0;
    std::uint8_t bRequest = 0;
    std::uint16_t wValue = 0;
    std::uint16_t wIndex = 0;
    std::uint32_t length = 0;

    // Which of the device's requests this is; the device stalls every Other.
    [[nodiscard]] RequestKind kind() const;

    bool operator==(const ControlRequest&) const = default;
};

} // namespace emulator
