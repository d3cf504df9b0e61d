#include "platform/testtimescale/TestTimeScale.h"

#include "platform/TimeScale.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

// Digits only: strtol alone would also take white space and a sign before them.
int givenScale(const char* text) {
    char* end = nullptr;
    errno = 0;
    const long scale =
        std::isdigit(static_cast<unsigned char>(*text)) != 0 ? std::strtol(text, &end, 10) : 0;
    if (errno != 0 || end == nullptr || *end != '\0' || scale < 1 || scale > kMaxTestTimeScale) {
        std::fprintf(stderr, "%s=\"%s\" is no time scale (a whole number from 1 to %d)\n",
                     testTimeScaleVariable, text, kMaxTestTimeScale);
        std::exit(2);
    }
    return static_cast<int>(scale);
}

int chooseScale() {
    const char* given = std::getenv(testTimeScaleVariable);
    return given != nullptr ? givenScale(given) : 1;
}

} // namespace

int platform::timeScale() {
    static const int scale = chooseScale();
    return scale;
}

namespace {
// Read while the program starts, before any thread runs: a wrong scale ends it there rather
// than in the middle of an update.
[[maybe_unused]] const int scaleAtStart = platform::timeScale();
} // namespace
