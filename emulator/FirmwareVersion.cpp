/*
 * Converts a firmware version between its fields, the packed 32-bit word and the release text.
 * packed and unpack are inverses for the four numeric fields, while parse accepts a typed release
 * and rebuilds its text in one form.
 */
#include "emulator/FirmwareVersion.h"

#include <charconv>
#include <cstdio>

namespace emulator {

namespace {

std::optional<std::uint8_t> parseNumber(std::string_view digits, std::size_t minDigits,
                                        std::size_t maxDigits) {
    if (digits.size() < minDigits || digits.size() > maxDigits)
        return std::nullopt;
    unsigned value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The whole text must be digits: in "1.2.3" the minor part "2.3" stops at the dot and is
    // refused.
    if (error != std::errc{} || end != digits.data() + digits.size() || value > 255)
        return std::nullopt;
    return static_cast<std::uint8_t>(value);
}

} // namespace

std::uint32_t FirmwareVersion::packed() const {
    // The letter goes through uint8_t because a negative char would otherwise set all the bits
    // above it.
    return static_cast<std::uint32_t>(major) << 24 | static_cast<std::uint32_t>(minor) << 16 |
           static_cast<std::uint32_t>(stage) << 8 | static_cast<std::uint8_t>(letter);
}

FirmwareVersion FirmwareVersion::unpack(std::uint32_t packed, std::string reportedText) {
    return FirmwareVersion{
        static_cast<std::uint8_t>(packed >> 24), static_cast<std::uint8_t>(packed >> 16),
        static_cast<std::uint8_t>(packed >> 8),
        static_cast<char>(static_cast<std::uint8_t>(packed)), std::move(reportedText)};
}

std::optional<FirmwareVersion> FirmwareVersion::parse(std::string_view text, char letter) {
    const std::size_t dot = text.find('.');
    if (dot == std::string_view::npos)
        return std::nullopt;
    const auto major = parseNumber(text.substr(0, dot), 1, 3);
    // "1.1" and "1." fail here, having fewer than two minor digits.
    const auto minor = parseNumber(text.substr(dot + 1), 2, 3);
    if (!major || !minor)
        return std::nullopt;
    char release[kMaxReportedText + 1];
    // Rewrites extra zeros: "01.002" becomes "1.02". The longest result, "255.255", fits easily.
    std::snprintf(release, sizeof release, "%d.%02d", *major, *minor);
    return FirmwareVersion{*major, *minor, 4, letter, release};
}

} // namespace emulator
