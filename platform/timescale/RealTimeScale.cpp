/*
 * Fixes the time scale at 1, so delays keep their length.
 */
#include "platform/TimeScale.h"

int platform::timeScale() {
    return 1;
}
