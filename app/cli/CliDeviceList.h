#pragma once

#include <cstdio>

// `rk7700-updater-cli list`: one line per attached device of a model the updater knows, in the
// order the driver published them: model, firmware version, letter, the image's version and the
// image's verdict for it (ImageVerdict), separated by spaces:
//     RK-7700 1.00 A 1.01 newer
// Only reads: it neither takes the updater-active flag nor prepares a device. The exit status:
// 0, or 4 (with "Device not detected." on `err`) when no device is attached, or 1 when the
// firmware image is unusable (its trouble on `err`).
[[nodiscard]] int listDevices(std::FILE* out, std::FILE* err);
