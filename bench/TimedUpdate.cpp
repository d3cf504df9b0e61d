/*
 * Times one whole firmware update by driving the updater through its window as a user would. The
 * calling thread runs the updater while a second thread polls the status line, posts commands to
 * the main run loop and unplugs the device. The duration runs from the moment the flash command is
 * sent to the front end's own record of the success text, so polling adds nothing to it. The floor
 * calculation gives the benchmark a fixed value to compare the mean with.
 */
#include "bench/TimedUpdate.h"

#include "app/FWControls.h"
#include "app/FWUpdater.h"
#include "os/OSSharedMemory.h"
#include "platform/RunLoop.h"
#include "platform/toolbox/FrontEnd.h"
#include "platform/toolbox/headless/HeadlessFrontEnd.h"

#include <atomic>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace bench {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using platform::toolbox::headless::HeadlessFrontEnd;

using fwcontrols::kStatusText;
constexpr auto kFixedDelays = 9288ms;
constexpr auto kPublicationPause = 100ms;
constexpr const char* kConnected = "RK-7700 - version 1.00(kA) connected";
constexpr const char* kSuccess = "Update to version 1.01 successful. Unplug the device now.";

// The condition is tested before the deadline, so one that already holds succeeds even with a zero
// limit.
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
    // Takes the time from the history, not from the poll that noticed the text, and skips records
    // older than `since`.
    for (const auto& record : HeadlessFrontEnd::shared().textHistory(*status))
        if (record.text == text && record.time >= since)
            return record.time;
    return std::nullopt;
}

void sendCommand(platform::toolbox::Window& window, UInt32 command) {
    platform::toolbox::sendCommand(window, HICommand{0, command, {0, 0}});
}

} // namespace

Clock::duration timeOneUpdate(emulator::EmulatedDriver& driver) {
    driver.reset();
    HeadlessFrontEnd::shared().reset();
    const emulator::DeviceId device = driver.plugNew(emulator::DeviceConfig{});
    FWUpdater updater;
    platform::toolbox::Window* window = HeadlessFrontEnd::window(FWUpdater::kWindowName);
    // Checked before the thread starts, because destroying a joinable thread would terminate the
    // program.
    if (window == nullptr)
        throw std::runtime_error("no window: the interface description was not found");
    std::atomic<bool> ended{false};
    // Atomic because the main thread writes it and the other thread reads it; `succeeded` needs no
    // such care, being read only after the join.
    std::atomic<Clock::time_point> sent{};
    std::optional<Clock::time_point> succeeded;
    // Acts as the person at the desk: presses flash once the device is shown, unplugs it after
    // the success message and quits.
    std::thread person([&] {
        const auto status = [&] { return HeadlessFrontEnd::read(*window, kStatusText)->text; };
        if (waitFor([&] { return status() == kConnected; }, 10s)) {
            platform::RunLoop::main().post([&] {
                sent = Clock::now();
                sendCommand(*window, fourCharCode("flsh"));
            });
            if (waitFor([&] { return status() == kSuccess; }, 30s))
                succeeded = shown(*window, kSuccess, sent.load());
        }
        driver.unplug(device);
        // Repeated until run() returns, so the loop does not depend on a single exit command
        // taking effect.
        while (!ended) {
            platform::RunLoop::main().post([&] {
                if (!ended)
                    sendCommand(*window, fourCharCode("exit"));
            });
            std::this_thread::sleep_for(20ms);
        }
    });
    updater.run();
    ended = true;
    person.join();
    // Blocks still queued refer to this function's locals, so they must run before it returns;
    // with `ended` set, the exit blocks do nothing.
    platform::RunLoop::main().dispatch();
    fwupdateUnRegister();
    if (!succeeded)
        throw std::runtime_error("the update did not succeed");
    return *succeeded - sent.load();
}

Clock::duration updateFloor(const emulator::EmulatedDriver& driver) {
    // With a re-plug delay of 500 ms, for example, this is 9288 + 100 + 500 = 9888 ms.
    return kFixedDelays + kPublicationPause + driver.replugDelay();
}

void measureUpdates(benchmark::State& state, emulator::EmulatedDriver& driver) {
    const double floorSeconds = std::chrono::duration<double>(updateFloor(driver)).count();
    double total = 0;
    for (auto _ : state) {
        const double seconds = std::chrono::duration<double>(timeOneUpdate(driver)).count();
        // Only the measured span is reported; plugging, unplugging and quitting stay out.
        state.SetIterationTime(seconds);
        total += seconds;
    }
    state.counters["floor_ms"] = floorSeconds * 1000;
    // A mean of 11 s over a floor of 10 s gives 1.1.
    state.counters["ratio"] = total / static_cast<double>(state.iterations()) / floorSeconds;
}

} // namespace bench
