/*
 * Checks how firmware versions are parsed and packed, and how a firmware body carries a version
 * record that can be read back. Bodies are synthesized from a version, then damaged or edited byte
 * by byte to show which changes make the record invalid. The last test ties this to the shipped
 * image, whose body must equal the synthesized one for the same version.
 */
#include "emulator/FirmwareBody.h"
#include "emulator/FirmwareVersion.h"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <vector>

using emulator::FirmwareBody;
using emulator::FirmwareVersion;

TEST(FirmwareVersion, ParsesReleaseVersionsIntoTheirReportedText) {
    struct Case {
        const char* text;
        std::optional<FirmwareVersion> expected;
    };
    // Parsing fills in stage 4 and takes the letter from the caller. The minor part needs at least
    // two digits, so "1.1" is refused while "1.01" and "1.100" pass, and both numbers must fit in
    // a byte.
    const Case cases[] = {
        {"1.01", FirmwareVersion{1, 1, 4, 'A', "1.01"}},
        {"2.10", FirmwareVersion{2, 10, 4, 'A', "2.10"}},
        {"0.99", FirmwareVersion{0, 99, 4, 'A', "0.99"}},
        {"1.100", FirmwareVersion{1, 100, 4, 'A', "1.100"}},
        {"255.255", FirmwareVersion{255, 255, 4, 'A', "255.255"}},
        {"1.1", std::nullopt},
        {"1", std::nullopt},
        {"", std::nullopt},
        {"a.01", std::nullopt},
        {"1.0x", std::nullopt},
        {"256.01", std::nullopt},
        {"1.256", std::nullopt},
        {"-1.01", std::nullopt},
        {"1.01.4", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FirmwareVersion::parse(c.text, 'A'), c.expected) << c.text;
}

TEST(FirmwareVersion, PacksMajorMinorStageAndTheLetter) {
    const FirmwareVersion version{1, 2, 3, 'A', "x"};
    // One byte per part, major on top: 1, 2, 3 and 'A' (0x41) give 0x01020341. The text is not in
    // the word, so unpack has to be given it.
    EXPECT_EQ(version.packed(), 0x01020341u);
    EXPECT_EQ(FirmwareVersion::unpack(0x01020341u, "x"), version);
    // Where char is signed, '\xFF' is -1; widened without going through an unsigned byte it would
    // set the upper three bytes as well.
    EXPECT_EQ((FirmwareVersion{0, 0, 0, '\xFF', ""}.packed()), 0x000000FFu);
}

TEST(FirmwareBody, SynthesizedBodyCarriesItsVersionAndDiffersPerVersionInEveryBlock) {
    const FirmwareVersion v100{1, 0, 4, 'A', "1.00"};
    const FirmwareVersion v101{1, 1, 4, 'A', "1.01"};
    const FirmwareBody a = emulator::synthesizeBody(v100);
    const FirmwareBody b = emulator::synthesizeBody(v101);
    EXPECT_EQ(emulator::readVersionRecord(a), v100);
    EXPECT_EQ(emulator::readVersionRecord(b), v101);
    EXPECT_EQ(a, emulator::synthesizeBody(v100));
    // A difference in every 128-byte block lets a test tell from any single block which version it
    // holds.
    for (std::size_t block = 0; block < emulator::kBlockCount; ++block)
        EXPECT_FALSE(std::equal(a.begin() + block * 128, a.begin() + block * 128 + 128,
                                b.begin() + block * 128))
            << "block " << block;
}

namespace {

// Stores the checksum in bytes 24 to 27, lowest byte first, so 0x11223344 becomes 44 33 22 11.
// Call it after the last edit, since a later change makes the checksum stale again.
void restoreChecksum(FirmwareBody& body) {
    const std::uint32_t checksum = emulator::bodyChecksum(body);
    for (std::size_t i = 0; i < 4; ++i)
        body[24 + i] = static_cast<std::uint8_t>(checksum >> (8 * i));
}

} // namespace

TEST(FirmwareBody, RecordIsInvalidWhenMagicTextOrChecksumIsWrong) {
    const FirmwareBody good = emulator::synthesizeBody({1, 1, 4, 'A', "1.01"});
    struct Case {
        const char* what;
        std::size_t offset;
        std::size_t size;
        bool checksumRestored;
    };
    // Where the checksum is restored, the magic or the text must be refused on its own account;
    // otherwise the wrong checksum would hide a missing check.
    const Case cases[] = {
        {"magic", 0, 1, true},
        {"text without a NUL", 8, 16, true},
        {"checksum", 24, 1, false},
        {"filler of the first block", 28, 1, false},
        {"filler of the last block", emulator::kBodySize - 1, 1, false},
    };
    for (const Case& c : cases) {
        FirmwareBody body = good;
        // The XOR changes bits that the OR leaves alone, so the byte is sure to differ, and the OR
        // keeps it from being zero. That is what removes every NUL from the sixteen text bytes:
        // 0x00 becomes 0x5B.
        for (std::size_t i = c.offset; i < c.offset + c.size; ++i)
            body[i] = static_cast<std::uint8_t>(body[i] ^ 0x5A) | 0x01;
        if (c.checksumRestored)
            restoreChecksum(body);
        EXPECT_FALSE(emulator::readVersionRecord(body).has_value()) << c.what;
    }
    EXPECT_FALSE(emulator::readVersionRecord(FirmwareBody{}).has_value());

    // The record is read, not assumed: a consistent record of another version is valid.
    FirmwareBody other = good;
    other[6] = 7; // the minor byte of the little-endian version word
    restoreChecksum(other);
    // The number and the text are not compared with each other: minor 7 is accepted beside the
    // text "1.01".
    EXPECT_EQ(emulator::readVersionRecord(other), (FirmwareVersion{1, 7, 4, 'A', "1.01"}));
}

TEST(FirmwareBody, BootLoaderReportsNothingButKeepsTheLetter) {
    EXPECT_EQ(emulator::bootLoaderVersion('B'), (FirmwareVersion{0, 0, 0, 'B', "0.00"}));
}

TEST(FirmwareImage, ShippedImageIsHeader1014000AAndABodyThatReports101A) {
    std::ifstream file(RK_FIRMWARE_IMAGE, std::ios::binary);
    ASSERT_TRUE(file) << RK_FIRMWARE_IMAGE;
    const std::vector<char> bytes{std::istreambuf_iterator<char>(file), {}};
    // Eight header characters come before the body. The size has to be asserted before the copy
    // below, which writes into a body of fixed size.
    ASSERT_EQ(bytes.size(), 8u + emulator::kBodySize);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "1014000A");

    FirmwareBody body;
    std::copy(bytes.begin() + 8, bytes.end(), body.begin());
    const auto record = emulator::readVersionRecord(body);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->packed(), 0x01010441u);
    EXPECT_EQ(record->reportedText, "1.01");
    // The generator script and the emulator make the same body for the same version.
    EXPECT_EQ(body, emulator::synthesizeBody(*FirmwareVersion::parse("1.01", 'A')));
}
