// What the image is for a device: by major, minor and stage (the build never counts), and never
// for a device of another letter, whatever the versions.

#include "app/cli/ImageVerdict.h"

#include <gtest/gtest.h>

namespace {

QvVersion version(std::int32_t major, std::int32_t minor, std::int32_t stage, char letter,
                  std::int32_t build = 0) {
    QvVersion made;
    made.major = major;
    made.minor = minor;
    made.stage = stage;
    made.build = build;
    made.letter = letter;
    return made;
}

TEST(ImageVerdict, ComparesMajorMinorAndStageOfTheSameLetter) {
    struct Case {
        const char* name;
        QvVersion firmware;
        ImageVerdict verdict;
        const char* verdictName;
    };
    // 1.01, a release (stage 4).
    const QvVersion image = version(1, 1, 4, 'A');
    const Case cases[] = {
        {"an older minor", version(1, 0, 4, 'A'), ImageVerdict::newer, "newer"},
        {"an older major", version(0, 99, 4, 'A'), ImageVerdict::newer, "newer"},
        {"a beta of the same version", version(1, 1, 2, 'A', 9), ImageVerdict::newer, "newer"},
        {"the same release", version(1, 1, 4, 'A'), ImageVerdict::same, "same"},
        {"another build only", version(1, 1, 4, 'A', 7), ImageVerdict::same, "same"},
        // A device ahead of the image is never taken back without --force.
        {"a newer minor", version(1, 2, 4, 'A'), ImageVerdict::older, "older"},
        {"a later stage", version(1, 1, 5, 'A'), ImageVerdict::older, "older"},
        {"a newer major", version(2, 0, 0, 'A'), ImageVerdict::older, "older"},
        {"another letter", version(1, 0, 4, 'B'), ImageVerdict::otherLetter, "other-letter"},
        {"a version never read", QvVersion{}, ImageVerdict::otherLetter, "other-letter"},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        const ImageVerdict verdict = imageVerdict(each.firmware, image);
        EXPECT_EQ(verdict, each.verdict);
        EXPECT_EQ(verdictName(verdict), each.verdictName);
    }
}

} // namespace
