#pragma once

#include "emulator/EmulatedDriver.h"

#include <benchmark/benchmark.h>
#include <chrono>

namespace bench {

// One successful update of a fresh RK-7700 on `driver`, with the updater on the headless front
// end: the time from the moment 'flsh' is sent on the main thread to the success message. The
// updater reaches `driver` through whichever driver backend the executable links. Throws
// std::runtime_error when the window is missing or the update does not succeed.
std::chrono::steady_clock::duration timeOneUpdate(emulator::EmulatedDriver& driver);

// The floor of that time: the procedure's fixed delays (9288 ms), the 100 ms pause before a
// published device is reported, and the driver's re-plug delay.
std::chrono::steady_clock::duration updateFloor(const emulator::EmulatedDriver& driver);

// The body of an update benchmark: one timed update per iteration, with the floor and the
// ratio of the mean to it as counters.
void measureUpdates(benchmark::State& state, emulator::EmulatedDriver& driver);

} // namespace bench
