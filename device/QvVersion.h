#pragma once

#include <cstdint>

// The version of the kernel driver or of the device's firmware: the four bytes of the packed
// version and its text forms. A value type; a default-made record is the cleared one.
struct QvVersion {
    std::int32_t major = 0; // bits 31 to 24 of the packed version
    std::int32_t minor = 0; // bits 23 to 16
    std::int32_t stage = 0; // bits 15 to 8; for the driver, the release stage
    std::int32_t build = 0; // bits 7 to 0
    // Firmware: the character whose code is `build`, the device's compatibility letter.
    // Driver: '0'.
    char letter = 0;
    char versionText[64]{};
    // Firmware only: the version text the device reports itself, NUL-terminated.
    char reportedText[16]{};
};

// The four bytes of a packed version, most significant first; `letter` and the texts stay clear.
QvVersion qvapiUnpackVersion(std::uint32_t packed);

// The release form of the driver's version: "1.05" for stage 4, otherwise "1.05b3" with the
// suffix of the stage (0 "d", 1 "a", 2 "b", 3 "rc", others "d"). Writes `versionText` and returns
// the number of characters written.
int _qvapiMakeVersionString(QvVersion& version);

// The firmware form "major.minor.stage", e.g. "1.2.3". Writes `versionText` and returns the
// number of characters written.
int _qvapiMakeVersionStringFirmware(QvVersion& version);
