#pragma once

#include "emulator/ControlRequest.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace emulator {

constexpr std::size_t kDispatchRecordSize = 260;
constexpr std::size_t kPayloadOffset = 4;
constexpr std::size_t kPayloadSize = 256;

// Command 34's two record layouts: A for a driver of major version 1, B for every other.
enum class RequestLayout { a, b };
[[nodiscard]] RequestLayout requestLayoutFor(std::uint32_t packedDriverVersion);

// The 260-byte command record as the driver sees it: read from the caller's bytes at the fixed
// offsets, answered in place. Multi-byte fields are in host byte order.
class DispatchRecord {
public:
    using Bytes = std::array<std::uint8_t, kDispatchRecordSize>;

    explicit DispatchRecord(const void* bytes);

    [[nodiscard]] const Bytes& bytes() const { return bytes_; }
    [[nodiscard]] std::uint32_t command() const { return load32(0); }

    // Word n of the payload, at 4 + 4 * n.
    [[nodiscard]] std::uint32_t word(std::size_t n) const { return load32(wordOffset(n)); }
    void setWord(std::size_t n, std::uint32_t value) { store32(wordOffset(n), value); }
    [[nodiscard]] std::uint8_t byte(std::size_t offset) const { return bytes_.at(offset); }
    [[nodiscard]] std::span<const std::uint8_t> range(std::size_t offset, std::size_t size) const;

    // Answers: the whole payload is cleared first, then the answer is written at its start.
    void answerWord(std::uint32_t value);
    void answerBytes(std::span<const std::uint8_t> bytes);
    // NUL-terminated; a text longer than `field` - 1 is cut.
    void answerText(std::string_view text, std::size_t field = kPayloadSize);

    // Command 34.
    [[nodiscard]] ControlRequest controlRequest(RequestLayout layout) const;
    [[nodiscard]] std::span<const std::uint8_t> requestData(RequestLayout layout) const;
    // A device-to-host answer: `length` set to the bytes received and `data` starting with them.
    void answerRequest(RequestLayout layout, std::span<const std::uint8_t> received);

private:
    [[nodiscard]] static std::size_t wordOffset(std::size_t n) { return kPayloadOffset + 4 * n; }
    void checkField(std::size_t offset, std::size_t size) const;
    [[nodiscard]] std::uint16_t load16(std::size_t offset) const;
    [[nodiscard]] std::uint32_t load32(std::size_t offset) const;
    void store32(std::size_t offset, std::uint32_t value);

    Bytes bytes_;
};

} // namespace emulator
