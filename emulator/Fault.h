#pragma once

#include "emulator/FirmwareVersion.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace emulator {

// The faults a device can be told to show. Each is armed per device and stays armed until it
// is disarmed, except CorruptReadback, which is spent by the read it corrupts.
enum class FaultKind {
    RefusePrepare,       // command 33 fails
    FailWrite,           // writing block `number` fails
    FailRead,            // reading block `number` fails
    CorruptReadback,     // the next read of block `number` returns it with one byte flipped
    CorruptVerify,       // every read of block `number` after the first since it was written
    StayAfterReplug,     // request 0x52 is answered but the device stays on the bus
    StayAwayAfterReplug, // the device drops off on 0x52 and comes back only when plugged in
    ReturnVersion,       // after a re-plug the device runs as `version`
    ShortAnswer,         // command `number` is answered with 259 bytes
    FailCommand,         // command `number` fails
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
    FaultKind kind = FaultKind::RefusePrepare;
    // The block (FailWrite, FailRead, Corrupt*) or the command (ShortAnswer, FailCommand).
    std::uint32_t number = 0;
    // Corrupt*: the byte of the block that is flipped (every bit inverted).
    std::uint8_t byteOffset = 0;
    // ReturnVersion: what the device runs after the re-plug.
    FirmwareVersion version;

    [[nodiscard]] static Fault refusePrepare() { return of(FaultKind::RefusePrepare); }
    [[nodiscard]] static Fault failWrite(std::uint32_t block) {
        return of(FaultKind::FailWrite, block);
    }
    [[nodiscard]] static Fault failRead(std::uint32_t block) {
        return of(FaultKind::FailRead, block);
    }
    [[nodiscard]] static Fault corruptReadback(std::uint32_t block, std::uint8_t byteOffset = 0) {
        return of(FaultKind::CorruptReadback, block, byteOffset);
    }
    [[nodiscard]] static Fault corruptVerify(std::uint32_t block, std::uint8_t byteOffset = 0) {
        return of(FaultKind::CorruptVerify, block, byteOffset);
    }
    [[nodiscard]] static Fault stayAfterReplug() { return of(FaultKind::StayAfterReplug); }
    [[nodiscard]] static Fault stayAwayAfterReplug() { return of(FaultKind::StayAwayAfterReplug); }
    [[nodiscard]] static Fault returnVersion(FirmwareVersion version) {
        Fault fault = of(FaultKind::ReturnVersion);
        fault.version = std::move(version);
        return fault;
    }
    [[nodiscard]] static Fault shortAnswer(std::uint32_t command) {
        return of(FaultKind::ShortAnswer, command);
    }
    [[nodiscard]] static Fault failCommand(std::uint32_t command) {
        return of(FaultKind::FailCommand, command);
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
