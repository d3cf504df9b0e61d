#pragma once

#include "app/FirmwareImage.h"

// The progress bar's positions, in steps of one block. Until an update the bar has one step per
// block; the update procedure's bar runs over three phases of one block count each: writing,
// verifying and committing.
inline constexpr int kProgressBlocks = static_cast<int>(kImageBlockCount);
// Writing block n shows n; the written image shows kProgressWritten, where verifying block n then
// shows kProgressWritten + n.
inline constexpr int kProgressWritten = kProgressBlocks;
inline constexpr int kProgressVerified = 2 * kProgressBlocks;
inline constexpr int kProgressEnd = 3 * kProgressBlocks;
// The commit's ticks run from the first position past the verification to the end.
inline constexpr int kFirstCommitTick = kProgressVerified + 1;
