#pragma once

#include "device/QvVersion.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

// The phases of the update procedure, in the order it runs them.
enum class FWUpdatePhase {
    prepare, // the device is told to get ready, then given time to
    write,   // every block written and read back
    verify,  // every block read again and compared with the image
    commit,  // the commit, then the time the device takes to store the image
    replug,  // the device re-plugs itself: it leaves and returns
    confirm, // the returned device is identified and its version checked
};
inline constexpr std::size_t kUpdatePhaseCount = 6;

// How an update attempt ended, from what the procedure knows rather than what it showed.
enum class FWUpdateOutcome {
    confirmed,    // committed, and the returned device runs the image's version
    failed,       // ended before the commit: the device keeps its old firmware
    notSuitable,  // the image's letter is not the device's: nothing was written
    notReturned,  // committed, but the device did not leave or did not come back
    wrongVersion, // committed, and the returned device does not report the image's version
    cancelled,    // the person quit before the commit: the device keeps its old firmware
    // Once not-returned, then seen again on the image's firmware by an updater (FWLateReturns).
    confirmedLate,
};

// Stable names for files and scripts, never translated: "prepare", ..., "confirmed", ...
[[nodiscard]] std::string_view phaseName(FWUpdatePhase phase);
[[nodiscard]] std::string_view outcomeName(FWUpdateOutcome outcome);
[[nodiscard]] std::optional<FWUpdateOutcome> outcomeNamed(std::string_view name);
// True when the commit was sent, so that the device may no longer run its old firmware.
[[nodiscard]] bool committed(FWUpdateOutcome outcome);

// One update attempt, as the update history keeps it.
struct FWUpdateRecord {
    std::chrono::system_clock::time_point start;
    std::string model;          // "RK-7700"
    std::string serial;         // the device's serial number; empty when the driver named none
    std::uint32_t port = 0;     // its place on the bus; 0 when the driver named none
    std::string firmwareBefore; // "1.00 (kA)"; empty when it was never read
    std::string image;          // the image's version, "1.01 (kA)"
    FWUpdateOutcome outcome = FWUpdateOutcome::failed;
    // What failed, as the updater showed it (in the language it spoke); empty when confirmed.
    std::string description;
    // How long each phase took; nothing for a phase the attempt never reached.
    std::array<std::optional<std::chrono::milliseconds>, kUpdatePhaseCount> phases{};
    // The version the returned device reports; empty when no device returned.
    std::string firmwareAfter;
    // confirmedLate: when the device was seen again on the image's firmware.
    std::optional<std::chrono::system_clock::time_point> seenLate;

    bool operator==(const FWUpdateRecord&) const = default;
};

// The record as one JSON object: start (UTC, "2026-12-19T10:00:00Z"), model, serial, port,
// firmware_before, image, outcome, description, phases_ms (the phases reached, by name),
// firmware_after (null when unknown), and seen_late (UTC) once confirmed late. Records written
// before devices had an identity lack serial and port, and read as empty and 0; records never
// confirmed late lack seen_late.
[[nodiscard]] nlohmann::json toJson(const FWUpdateRecord& record);
// The record that `json` holds; nothing when it is not such an object (a field missing or of
// another type, an unknown outcome or phase, a start that is not a UTC time).
[[nodiscard]] std::optional<FWUpdateRecord> recordFromJson(const nlohmann::json& json);

// A firmware version with its letter, the one form of every output of the command line and the
// history: "1.01 (kA)"; empty for a version that was never read (it has no letter).
[[nodiscard]] std::string versionWithLetter(QvVersion version);
