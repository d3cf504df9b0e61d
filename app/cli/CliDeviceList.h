#pragma once

#include <cstdio>
#include <optional>
#include <string>

// `rk7700-updater-cli list`: the attached devices of a model the updater knows, in the order the
// driver published them. As text, one line per device in columns separated by tabs: its id
// (deviceId), model, firmware, the image's version and the image's verdict for it (ImageVerdict):
//     RKEMU00001	RK-7700	1.00 (kA)	1.01 (kA)	newer
// With `json`, one document: {"schema": 1, "devices": [{"id", "serial", "port", "model",
// "firmware", "letter", "image", "verdict"}, ...]}, the devices empty when none is attached.
// `image`: the image file to judge instead of the installed one. Only reads: it neither takes
// the updater-active flag nor prepares a device; each device seen may complete a late return
// (FWLateReturns). The exit status: 0, or 4 when no device is attached (with "Device not
// detected." on `err`, or what keeps the driver from answering: DriverNotice), or 1 when the
// firmware image is unusable (its trouble on `err`).
[[nodiscard]] int listDevices(bool json, const std::optional<std::string>& image, std::FILE* out,
                              std::FILE* err);
