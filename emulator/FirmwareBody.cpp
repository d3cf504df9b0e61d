/*
 * Builds and checks firmware bodies, with the version record and the checksum that ties the record
 * to the rest of the image. synthesizeBody writes a body and readVersionRecord accepts it only if
 * magic, text and checksum hold. Both go through bodyChecksum and the same little-endian word
 * helpers, so what one stores the other reads back.
 */
#include "emulator/FirmwareBody.h"

#include <algorithm>
#include <cstring>
#include <zlib.h>

namespace emulator {

namespace {

constexpr std::uint32_t kFillerSeedMix = 0x524B3737; // "RK77"

// Lowest byte first: the bytes 41 04 01 01 load as 0x01010441, version 1.01 at stage 4 with letter
// A.
std::uint32_t load32(const FirmwareBody& body, std::size_t offset) {
    return static_cast<std::uint32_t>(body[offset]) |
           static_cast<std::uint32_t>(body[offset + 1]) << 8 |
           static_cast<std::uint32_t>(body[offset + 2]) << 16 |
           static_cast<std::uint32_t>(body[offset + 3]) << 24;
}

void store32(FirmwareBody& body, std::size_t offset, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i)
        body[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// xorshift32: cheap, fully determined by its seed, and easy to repeat in the generator script.
void fillPseudoRandom(FirmwareBody& body, std::uint32_t seed) {
    // A zero state would stay zero through every shift and xor, so seed 0 runs as 1.
    std::uint32_t state = seed != 0 ? seed : 1;
    for (std::size_t offset = 0; offset < body.size(); offset += 4) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        store32(body, offset, state);
    }
}

} // namespace

// Chains three runs into one CRC: bytes 0 to 23, four zeros in place of the field, then the 14308
// bytes from 28 on. The result is thus the same before and after the checksum is stored.
std::uint32_t bodyChecksum(const FirmwareBody& body) {
    constexpr std::array<Bytef, 4> kZeroField{};
    constexpr std::size_t kRest = kRecordChecksumOffset + kZeroField.size();
    uLong crc = crc32(0, body.data(), kRecordChecksumOffset);
    crc = crc32(crc, kZeroField.data(), kZeroField.size());
    crc = crc32(crc, body.data() + kRest, static_cast<uInt>(body.size() - kRest));
    return static_cast<std::uint32_t>(crc);
}

std::optional<FirmwareVersion> readVersionRecord(const FirmwareBody& body) {
    if (!std::equal(kRecordMagic.begin(), kRecordMagic.end(), body.begin() + kRecordMagicOffset))
        return std::nullopt;
    const auto* text = reinterpret_cast<const char*>(body.data() + kRecordTextOffset);
    // Without a NUL within the 16 bytes, the string built below would have no end.
    const auto* end = static_cast<const char*>(std::memchr(text, 0, kRecordTextSize));
    if (end == nullptr)
        return std::nullopt;
    if (load32(body, kRecordChecksumOffset) != bodyChecksum(body))
        return std::nullopt;
    return FirmwareVersion::unpack(load32(body, kRecordVersionOffset), std::string(text, end));
}

FirmwareBody synthesizeBody(const FirmwareVersion& version) {
    FirmwareBody body{};
    // The filler covers the whole body, so it must come before the record that overwrites its
    // start.
    fillPseudoRandom(body, version.packed() ^ kFillerSeedMix);
    std::copy(kRecordMagic.begin(), kRecordMagic.end(), body.begin() + kRecordMagicOffset);
    store32(body, kRecordVersionOffset, version.packed());
    std::fill_n(body.begin() + kRecordTextOffset, kRecordTextSize, 0);
    std::copy_n(version.reportedText.begin(),
                std::min(version.reportedText.size(), FirmwareVersion::kMaxReportedText),
                body.begin() + kRecordTextOffset);
    // Last, because the checksum covers every other byte of the body.
    store32(body, kRecordChecksumOffset, bodyChecksum(body));
    return body;
}

FirmwareVersion bootLoaderVersion(char letter) {
    return FirmwareVersion{0, 0, 0, letter, "0.00"};
}

} // namespace emulator
