#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace emulator {

// The faults a device can be told to show. Each is armed per device and stays armed until it
// is disarmed, except corruptReadback, which is spent by the read it corrupts. What each one
// does, and how the command line names it, is its row in kFaultKinds.
enum class FaultKind {
    refusePrepare,
    failWrite,
    failRead,
    corruptReadback,
    corruptVerify,
    stayAfterReplug,
    stayAwayAfterReplug,
    returnVersion,
    shortAnswer,
    failCommand,
};

// What a fault takes after its name on the command line.
enum class FaultArgument {
    none,
    block,   // N: a block of the firmware body
    command, // CMD: a driver command number
    version, // V [LETTER]: a release, and the letter the device then reports
};

// One row per fault kind. The parser, the checks, the descriptions, the daemon's status and
// its help all read these rows; the completion and the manual page are checked against them.
struct FaultKindRow {
    FaultKind kind;
    // The name on the daemon's command line and in its status: "fail-write".
    std::string_view name;
    FaultArgument argument;
    // A block fault that flips a byte: BYTE after N, a byte of the block, 0 unless given.
    bool byteOffset;
    // What the device does, as `rk7700-emu --help` says it.
    std::string_view effect;
};

inline constexpr std::array kFaultKinds{
    FaultKindRow{FaultKind::refusePrepare, "refuse-prepare", FaultArgument::none, false,
                 "the preparation (command 33) fails"},
    FaultKindRow{FaultKind::failWrite, "fail-write", FaultArgument::block, false,
                 "writing block N fails"},
    FaultKindRow{FaultKind::failRead, "fail-read", FaultArgument::block, false,
                 "reading block N fails"},
    FaultKindRow{FaultKind::corruptReadback, "corrupt-readback", FaultArgument::block, true,
                 "the next read of block N flips BYTE"},
    // A re-read: a read after the first since the block was written or the fault armed.
    FaultKindRow{FaultKind::corruptVerify, "corrupt-verify", FaultArgument::block, true,
                 "every re-read of block N flips BYTE"},
    FaultKindRow{FaultKind::stayAfterReplug, "stay-after-replug", FaultArgument::none, false,
                 "a re-plug is answered, the device stays"},
    FaultKindRow{FaultKind::stayAwayAfterReplug, "stay-away-after-replug", FaultArgument::none,
                 false, "at a re-plug it leaves until plug ID"},
    FaultKindRow{FaultKind::returnVersion, "return-version", FaultArgument::version, false,
                 "after a re-plug the device runs V"},
    FaultKindRow{FaultKind::shortAnswer, "short-answer", FaultArgument::command, false,
                 "command CMD is answered with 259 bytes"},
    FaultKindRow{FaultKind::failCommand, "fail-command", FaultArgument::command, false,
                 "command CMD fails"},
};

// Rows in the order of the kinds, so that a kind finds its row by its value.
static_assert([] {
    for (std::size_t i = 0; i < kFaultKinds.size(); ++i)
        if (static_cast<std::size_t>(kFaultKinds[i].kind) != i)
            return false;
    return true;
}());

[[nodiscard]] constexpr const FaultKindRow& faultKindRow(FaultKind kind) {
    return kFaultKinds.at(static_cast<std::size_t>(kind));
}
[[nodiscard]] constexpr std::string_view faultKindName(FaultKind kind) {
    return faultKindRow(kind).name;
}
[[nodiscard]] constexpr FaultArgument faultArgument(FaultKind kind) {
    return faultKindRow(kind).argument;
}
[[nodiscard]] std::optional<FaultKind> faultKindByName(std::string_view name);
// The name with what follows it on the command line: "corrupt-verify N [BYTE]".
[[nodiscard]] std::string faultSynopsis(FaultKind kind);

} // namespace emulator
