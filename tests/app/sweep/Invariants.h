#pragma once

#include "SweepRun.h"

#include <chrono>
#include <string>
#include <vector>

namespace sweep {

// What a person reads: every message stays at least this long, on the time scale.
inline constexpr std::chrono::milliseconds kMessageReadable{2000};
// The image's version and the updated device's before the update.
inline constexpr const char* kImageVersion = "1.01";
inline constexpr const char* kOldVersion = "1.00";

// The invariants of every update, whatever struck it and when; one line for each one that `run`
// violates, naming it by its number and saying what happened, none when all hold:
//   1 what is shown at the end and recorded in the history is the updated device's real end
//     state: its firmware, committed or not, and the device; a quit is not told as a failure of
//     a device that did not fail;
//   2 the status never calls a device connected after it left until one attaches, nor names a
//     device without its version, and never says "Device not detected." while the updated device
//     is still plugged in;
//   3 every message stays readable its full (scaled) time;
//   4 the updater ends idle, or quits with status 0 when asked to; no prompt is left waiting;
//     the updater-active flag is set again;
//   5 the device never ends in its boot loader;
//   6 exactly one history record for the update.
[[nodiscard]] std::vector<std::string> violatedInvariants(const SweepRun& run);

} // namespace sweep
