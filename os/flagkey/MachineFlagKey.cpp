/*
 * Gives a fixed key, so programs linking this share one flag.
 */
#include "os/OSSharedMemory.h"

int fwUpdaterFlagKey() {
    return fwUpdaterMachineFlagKey;
}
