/*
 * Ranks an image against a device's firmware: a different letter settles it, otherwise the version
 * numbers decide.
 */
#include "app/cli/ImageVerdict.h"

#include <array>
#include <tuple>

namespace {
// Indexed by the enum's value, so the order must match ImageVerdict.
constexpr std::array<std::string_view, 4> kNames{"newer", "same", "older", "other-letter"};
}

ImageVerdict imageVerdict(const QvVersion& firmware, const QvVersion& image) {
    if (firmware.letter != image.letter)
        return ImageVerdict::otherLetter;
    // Tuples compare from the left: major 2, minor 0 beats major 1, minor 9.
    const auto running = std::tie(firmware.major, firmware.minor, firmware.stage);
    const auto offered = std::tie(image.major, image.minor, image.stage);
    if (offered > running)
        return ImageVerdict::newer;
    return offered == running ? ImageVerdict::same : ImageVerdict::older;
}

std::string_view verdictName(ImageVerdict verdict) {
    return kNames[static_cast<std::size_t>(verdict)];
}
