#pragma once

#include <chrono>

namespace platform {

// How many times faster than real time the program's fixed delays and deadlines run. Defined by
// the one time-scale library linked into each executable that uses it: time_scale gives 1, so
// that the installed programs and the benchmarks keep every delay exact; time_scale_test gives
// the tests and the whole-program checks' twins the scale in RK_TIME_SCALE
// (platform/testtimescale/TestTimeScale.h), so that an update's seconds of waiting pass in a
// fraction of a second. Any thread.
[[nodiscard]] int timeScale();

// `duration` on the time scale: itself in the installed programs, a timeScale()-th of it under a
// test's scale. Nanoseconds, so that a delay of a few milliseconds does not round down to none.
template <typename Rep, typename Period>
[[nodiscard]] std::chrono::nanoseconds scaled(std::chrono::duration<Rep, Period> duration) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(duration) / timeScale();
}

} // namespace platform
