#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace emulator {

// What a firmware says about itself: the packed word that command 23 answers (major, minor,
// stage and, in bits 7 to 0, the compatibility letter) and the text that command 24 answers.
struct FirmwareVersion {
    // The text travels in a 16-byte field that ends with a NUL.
    static constexpr std::size_t kMaxReportedText = 15;

    std::uint8_t major = 0;
    std::uint8_t minor = 0;
    std::uint8_t stage = 4;
    char letter = 'A';
    std::string reportedText;

    [[nodiscard]] std::uint32_t packed() const;
    [[nodiscard]] static FirmwareVersion unpack(std::uint32_t packed, std::string reportedText);

    // A release version written "1.01": stage 4, reported text in the release form "%d.%02d"
    // (so "1.01", "2.10", "1.100"); the minor part has two or three digits. Nothing for any
    // other text or a number above 255.
    [[nodiscard]] static std::optional<FirmwareVersion> parse(std::string_view text, char letter);

    // The reported text fits its field.
    [[nodiscard]] bool isValid() const { return reportedText.size() <= kMaxReportedText; }

    bool operator==(const FirmwareVersion&) const = default;
};

} // namespace emulator
