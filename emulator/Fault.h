#pragma once

#include "emulator/FaultKind.h"
#include "emulator/FirmwareVersion.h"

#include <cstdint>
#include <string>

namespace emulator {

// A fault as it is armed: its kind with the arguments the kind takes.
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
