#pragma once

#include "emulator/FirmwareVersion.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace emulator {

// The firmware body as the device holds it: 112 blocks of 128 bytes, block n at 128 * n.
// resources/firmware-format.md describes the version record at its start and the filler.
constexpr std::size_t kBlockSize = 128;
constexpr std::size_t kBlockCount = 112;
constexpr std::size_t kBodySize = kBlockSize * kBlockCount;
static_assert(kBodySize == 14336);

using FirmwareBody = std::array<std::uint8_t, kBodySize>;
using FirmwareBlock = std::array<std::uint8_t, kBlockSize>;

// The version record: magic, packed version word, reported text, checksum of the whole body.
constexpr std::size_t kRecordMagicOffset = 0;
constexpr std::size_t kRecordVersionOffset = 4;
constexpr std::size_t kRecordTextOffset = 8;
constexpr std::size_t kRecordTextSize = 16;
constexpr std::size_t kRecordChecksumOffset = 24;
constexpr std::size_t kRecordSize = 28;
constexpr std::array<std::uint8_t, 4> kRecordMagic{'R', 'K', 'F', 'W'};

// The CRC-32 (the one of zlib and PNG) of the body with the record's checksum field taken as
// zero.
[[nodiscard]] std::uint32_t bodyChecksum(const FirmwareBody& body);

// The version that the body's record states; nothing when the magic, the text's NUL or the
// checksum is wrong, which is what a device finds after a damaged or foreign image is committed.
[[nodiscard]] std::optional<FirmwareVersion> readVersionRecord(const FirmwareBody& body);

// A body that runs as `version`: its record, and filler drawn from the packed version so that
// bodies of different versions differ in every block. Byte for byte what scripts/make-firmware.py
// makes for the same version word and text. `version` must be valid.
[[nodiscard]] FirmwareBody synthesizeBody(const FirmwareVersion& version);

// What a device whose body has no valid record runs: its boot loader, reporting 0.0.0 and "0.00"
// with the compatibility letter of the firmware it ran last, so that it can be updated again.
[[nodiscard]] FirmwareVersion bootLoaderVersion(char letter);

} // namespace emulator
