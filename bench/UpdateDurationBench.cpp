// The duration of a successful update, from the 'flsh' command to the success message, against
// its floor: the procedure's fixed delays (9288 ms), the 100 ms pause before a published device
// is reported, and the emulated device's re-plug delay. The updater runs with the headless front
// end and the in-process emulated driver; each iteration is one whole update of a fresh device.

#include "app/FWUpdater.h"
#include "emulator/EmulatedDriver.h"
#include "os/OSSharedMemory.h"
#include "platform/RunLoop.h"
#include "platform/iokit/inproc/InProcessDriver.h"
#include "platform/toolbox/FrontEnd.h"
#include "platform/toolbox/headless/HeadlessFrontEnd.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using platform::toolbox::headless::HeadlessFrontEnd;

constexpr ControlID kStatusText{fourCharCode("stxt"), 2};
constexpr auto kFixedDelays = 9288ms;
constexpr auto kPublicationPause = 100ms;
constexpr const char* kConnected = "RK-7700 - version 1.00(kA) connected";
constexpr const char* kSuccess = "Update to version 1.01 successful. Unplug the device now.";

emulator::EmulatedDriver& driver() {
    return platform::iokit::inProcessDriver();
}

bool waitFor(const std::function<bool()>& done, Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// When the status line first showed `text` at or after `since`; nothing when it did not.
std::optional<Clock::time_point> shown(platform::toolbox::Window& window, const std::string& text,
                                       Clock::time_point since) {
    const auto* status = window.findControl(kStatusText);
    for (const auto& record : HeadlessFrontEnd::shared().textHistory(*status))
        if (record.text == text && record.time >= since)
            return record.time;
    return std::nullopt;
}

// One update: from the moment 'flsh' is sent on the main thread to the success message.
Clock::duration timeOneUpdate() {
    driver().reset();
    HeadlessFrontEnd::shared().reset();
    const emulator::DeviceId device = driver().plugNew(emulator::DeviceConfig{});
    FWUpdater updater;
    platform::toolbox::Window* window = HeadlessFrontEnd::window();
    if (window == nullptr)
        throw std::runtime_error("no window: the interface description was not found");
    std::atomic<bool> ended{false};
    std::atomic<Clock::time_point> sent{};
    std::optional<Clock::time_point> succeeded;
    std::thread script([&] {
        const auto status = [&] { return HeadlessFrontEnd::read(*window, kStatusText)->text; };
        if (waitFor([&] { return status() == kConnected; }, 10s)) {
            platform::RunLoop::main().post([&] {
                sent = Clock::now();
                platform::toolbox::sendCommand(*window, HICommand{0, fourCharCode("flsh"), {0, 0}});
            });
            if (waitFor([&] { return status() == kSuccess; }, 30s))
                succeeded = shown(*window, kSuccess, sent.load());
        }
        driver().unplug(device);
        while (!ended) {
            platform::RunLoop::main().post([&] {
                if (!ended)
                    platform::toolbox::sendCommand(*window,
                                                   HICommand{0, fourCharCode("exit"), {0, 0}});
            });
            std::this_thread::sleep_for(20ms);
        }
    });
    updater.run();
    ended = true;
    script.join();
    platform::RunLoop::main().dispatch();
    fwupdateUnRegister();
    if (!succeeded)
        throw std::runtime_error("the update did not succeed");
    return *succeeded - sent.load();
}

void BM_SuccessfulUpdate(benchmark::State& state) {
    const auto floor = kFixedDelays + kPublicationPause + driver().replugDelay();
    double total = 0;
    for (auto _ : state) {
        const double seconds = std::chrono::duration<double>(timeOneUpdate()).count();
        state.SetIterationTime(seconds);
        total += seconds;
    }
    const double floorSeconds = std::chrono::duration<double>(floor).count();
    state.counters["floor_ms"] = floorSeconds * 1000;
    state.counters["ratio"] = total / static_cast<double>(state.iterations()) / floorSeconds;
}

BENCHMARK(BM_SuccessfulUpdate)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
