#pragma once

#include "emulator/FirmwareVersion.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace emulator {

// The faults a device can be told to show. Each is armed per device and stays armed until it
// is disarmed, except corruptReadback, which is spent by the read it corrupts.
enum class FaultKind {
    refusePrepare,       // command 33 fails
    failWrite,           // writing block `number` fails
    failRead,            // reading block `number` fails
    corruptReadback,     // the next read of block `number` returns it with one byte flipped
    corruptVerify,       // every read of block `number` after the first since it was written
    stayAfterReplug,     // request 0x52 is answered but the device stays on the bus
    stayAwayAfterReplug, // the device drops off on 0x52 and comes back only when plugged in
    returnVersion,       // after a re-plug the device runs as `version`
    shortAnswer,         // command `number` is answered with 259 bytes
    failCommand,         // command `number` fails
};

// The fault's name on the daemon's command line: "refuse-prepare", "fail-write", ...
[[nodiscard]] std::string_view faultKindName(FaultKind kind);
[[nodiscard]] std::optional<FaultKind> faultKindByName(std::string_view name);

// What a fault takes after its name on the command line.
enum class FaultArgument {
    none,    // refuse-prepare, stay-after-replug, stay-away-after-replug
    block,   // fail-write N ... corrupt-verify N: a block, and for corrupt-* a byte offset
    command, // short-answer CMD, fail-command CMD
    version, // return-version V
};

[[nodiscard]] FaultArgument faultArgument(FaultKind kind);

struct Fault {
    FaultKind kind = FaultKind::refusePrepare;
    // The block (failWrite, failRead, corrupt*) or the command (shortAnswer, failCommand).
    std::uint32_t number = 0;
    // corrupt*: the byte of the block that is flipped (every bit inverted).
    std::uint8_t byteOffset = 0;
    // returnVersion: what the device runs after the re-plug.
    FirmwareVersion version;

    [[nodiscard]] static Fault refusePrepare() { return of(FaultKind::refusePrepare); }
    [[nodiscard]] static Fault failWrite(std::uint32_t block) {
        return of(FaultKind::failWrite, block);
    }
    [[nodiscard]] static Fault failRead(std::uint32_t block) {
        return of(FaultKind::failRead, block);
    }
    [[nodiscard]] static Fault corruptReadback(std::uint32_t block, std::uint8_t byteOffset = 0) {
        return of(FaultKind::corruptReadback, block, byteOffset);
    }
    [[nodiscard]] static Fault corruptVerify(std::uint32_t block, std::uint8_t byteOffset = 0) {
        return of(FaultKind::corruptVerify, block, byteOffset);
    }
    [[nodiscard]] static Fault stayAfterReplug() { return of(FaultKind::stayAfterReplug); }
    [[nodiscard]] static Fault stayAwayAfterReplug() { return of(FaultKind::stayAwayAfterReplug); }
    [[nodiscard]] static Fault returnVersion(FirmwareVersion version) {
        Fault fault = of(FaultKind::returnVersion);
        fault.version = std::move(version);
        return fault;
    }
    [[nodiscard]] static Fault shortAnswer(std::uint32_t command) {
        return of(FaultKind::shortAnswer, command);
    }
    [[nodiscard]] static Fault failCommand(std::uint32_t command) {
        return of(FaultKind::failCommand, command);
    }

    [[nodiscard]] static Fault of(FaultKind kind, std::uint32_t number = 0,
                                  std::uint8_t byteOffset = 0) {
        Fault fault;
        fault.kind = kind;
        fault.number = number;
        fault.byteOffset = byteOffset;
        return fault;
    }

    // Blocks below 112, byte offsets below 128, a version whose text fits.
    [[nodiscard]] bool isValid() const;
    // Faults of one kind and number take one place: arming the second replaces the first.
    [[nodiscard]] bool samePlace(const Fault& other) const;
    // As the daemon shows it: "fail-write 5", "corrupt-verify 2 3", "return-version 1.02 A".
    [[nodiscard]] std::string describe() const;

    bool operator==(const Fault&) const = default;
};

} // namespace emulator
