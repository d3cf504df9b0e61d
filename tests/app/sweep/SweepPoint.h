#pragma once

#include "StageWatch.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sweep {

// What a case arranges before its update, so that the update reaches the case's point.
enum class Arrangement {
    none,
    writeFailsAtBlock5, // the failure's description and message
    deviceStays,        // a device that does not leave when asked to re-plug: the drop-off wait
    deviceStaysAway,    // one that never comes back: the reset-failed prompt
    returnsOldVersion,  // one that comes back on its old firmware: the update-failed message
    slowReturn,         // one that takes a second to come back: the return wait
    otherLetter,        // a device of letter B: the not-suitable prompt
};

// One moment of a whole update at which a case acts: the moment the update sends a request (by
// its index in the update's conversation with the driver, from the preparation on), reaches a
// stage, or shows a status text.
struct SweepPoint {
    // Also the case's name: "write_5", "success_message".
    std::string name;
    // The column of the sweep's table: prepare, write, verify, commit, replug, return, confirm,
    // outcome.
    std::string phase;
    Arrangement arrangement = Arrangement::none;
    std::optional<std::uint64_t> request;
    std::optional<SweepStage> stage;
    std::string text;
};

// A whole update's requests: the preparation, a write and its read-back per block, a
// verification read per block, the commit and the re-plug request; then the returned device's
// preparation and identity reads, of which the main thread and the worker each make some, in an
// order of their own. kReturnedRequests is how many every clean update makes at the least.
inline constexpr std::uint64_t kBlockCount = 112;
inline constexpr std::uint64_t kFirstVerifyRequest = 1 + 2 * kBlockCount;
inline constexpr std::uint64_t kCommitRequest = kFirstVerifyRequest + kBlockCount;
inline constexpr std::uint64_t kReplugRequest = kCommitRequest + 1;
inline constexpr std::uint64_t kReturnedRequests = 9;

// Every point of a whole update, in the order an update reaches them: its requests, then its
// waits and messages.
[[nodiscard]] const std::vector<SweepPoint>& sweepPoints();

} // namespace sweep
