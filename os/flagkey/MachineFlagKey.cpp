/*
 * Gives every program that links it the same fixed flag key.
 */
#include "os/OSSharedMemory.h"

int fwUpdaterFlagKey() {
    return 0x66777570; // "fwup"
}
