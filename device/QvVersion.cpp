/*
 * Splits a packed 32-bit version into four numbers and formats them into the record's own text
 * buffer, in a driver or a firmware form. Unpacking comes first, since both formatters read the
 * numbers.
 */
#include "device/QvVersion.h"

#include <cstdio>

QvVersion qvapiUnpackVersion(std::uint32_t packed) {
    QvVersion version;
    // 0x01050203 gives 1, 5, 2 and 3; the masks keep each part within 0 to 255.
    version.major = static_cast<std::int32_t>((packed >> 24) & 0xFF);
    version.minor = static_cast<std::int32_t>((packed >> 16) & 0xFF);
    version.stage = static_cast<std::int32_t>((packed >> 8) & 0xFF);
    version.build = static_cast<std::int32_t>(packed & 0xFF);
    return version;
}

int _qvapiMakeVersionString(QvVersion& version) {
    if (version.stage == 4)
        return std::snprintf(version.versionText, sizeof version.versionText, "%d.%02d",
                             version.major, version.minor);
    static constexpr const char* kSuffixes[] = {"d", "a", "b", "rc"};
    // The range test guards the index, as `stage` is a signed public field.
    const char* suffix = version.stage >= 0 && version.stage <= 3 ? kSuffixes[version.stage] : "d";
    return std::snprintf(version.versionText, sizeof version.versionText, "%d.%02d%s%d",
                         version.major, version.minor, suffix, version.build);
}

int _qvapiMakeVersionStringFirmware(QvVersion& version) {
    // `build` stays out of this text.
    return std::snprintf(version.versionText, sizeof version.versionText, "%d.%d.%d", version.major,
                         version.minor, version.stage);
}
