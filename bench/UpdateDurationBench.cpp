// The duration of a successful update, from the 'flsh' command to the success message, against
// its floor: the procedure's fixed delays (9288 ms), the 100 ms pause before a published device
// is reported, and the emulated device's re-plug delay. The updater runs with the headless front
// end and the in-process emulated driver; each iteration is one whole update of a fresh device.

#include "bench/TimedUpdate.h"
#include "emulator/inproc/InProcessDriver.h"

#include <benchmark/benchmark.h>

namespace {

void BM_SuccessfulUpdate(benchmark::State& state) {
    bench::measureUpdates(state, emulator::inProcessDriver());
}

BENCHMARK(BM_SuccessfulUpdate)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
