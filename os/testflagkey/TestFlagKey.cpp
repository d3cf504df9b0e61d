#include "os/testflagkey/TestFlagKey.h"

#include "os/OSSharedMemory.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

// A given key that is not one ends the program: a test run on a wrong flag would pass or fail
// for nothing.
int givenKey(const char* text) {
    char* end = nullptr;
    errno = 0;
    const unsigned long key = std::strtoul(text, &end, 0);
    if (errno != 0 || end == text || *end != '\0' || key == 0 || key > 0xFFFFFFFFul) {
        std::fprintf(stderr, "%s=\"%s\" is no System V key (1 to 0xFFFFFFFF)\n",
                     testFlagKeyVariable, text);
        std::exit(2);
    }
    return static_cast<int>(static_cast<unsigned>(key));
}

int chooseKey() {
    if (const char* given = std::getenv(testFlagKeyVariable))
        return givenKey(given);
    return static_cast<int>(testFlagKeyBase | static_cast<unsigned>(getpid()));
}

} // namespace

int fwUpdaterFlagKey() {
    static const int key = chooseKey();
    return key;
}
