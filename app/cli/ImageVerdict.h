#pragma once

#include "device/QvVersion.h"

#include <string_view>

// What the firmware image is for a device: newer, the same or older than its firmware (by major,
// minor and stage), or for another letter, which never applies.
enum class ImageVerdict { newer, same, older, otherLetter };

[[nodiscard]] ImageVerdict imageVerdict(const QvVersion& firmware, const QvVersion& image);
// "newer", "same", "older", "other-letter": for scripts, never translated.
[[nodiscard]] std::string_view verdictName(ImageVerdict verdict);
