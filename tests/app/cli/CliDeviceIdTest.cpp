// A device's id on the command line, its version texts, and how a message quotes an id that a
// hostile caller typed.

#include "app/cli/CliDeviceId.h"

#include "app/FWUpdateRecord.h"

#include <gtest/gtest.h>
#include <string>

namespace {

TEST(CliDeviceId, IsTheSerialNumberElseThePortElseNothing) {
    EXPECT_EQ(deviceId("RKEMU00001", 3), "RKEMU00001") << "the serial number wins over the port";
    EXPECT_EQ(deviceId("", 3), "port-3");
    EXPECT_EQ(deviceId("", 0), "") << "a device the driver names no way has no id";
}

TEST(CliDeviceId, QuotesOddIdsPrintablyAndShort) {
    struct Case {
        const char* name;
        std::string id;
        std::string quoted;
    };
    const Case cases[] = {
        {"a serial number", "SN-0002", "'SN-0002'"},
        {"a path", "../x", "'../x'"},
        {"empty", "", "''"},
        {"a terminal escape", "a\x1b[31m", "'a\\x1B[31m'"},
        {"a quote and a backslash", "a'\\", "'a\\x27\\x5C'"},
        {"a line break", "a\nb", "'a\\x0Ab'"},
        {"very long", std::string(100000, 'x'), "'" + std::string(64, 'x') + "'..."},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        EXPECT_EQ(quotedId(each.id), each.quoted);
    }
}

// One form of a version for every output of the command line and the history.
TEST(CliVersionText, IsTheReleaseFormWithTheLetter) {
    struct Case {
        std::int32_t major, minor, stage, build;
        char letter;
        const char* text;
    };
    const Case cases[] = {
        {1, 1, 4, 0, 'A', "1.01 (kA)"},
        {1, 0, 4, 0, 'B', "1.00 (kB)"},
        {2, 3, 2, 15, 'A', "2.03b15 (kA)"},
        {1, 1, 4, 0, '\0', ""},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.text);
        QvVersion version;
        version.major = each.major;
        version.minor = each.minor;
        version.stage = each.stage;
        version.build = each.build;
        version.letter = each.letter;
        EXPECT_EQ(versionWithLetter(version), each.text);
    }
}

} // namespace
