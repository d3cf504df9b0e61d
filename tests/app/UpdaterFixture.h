#pragma once

#include "app/FWControls.h"
#include "app/FWUpdateHistory.h"
#include "app/FWUpdateObserver.h"
#include "app/FWUpdater.h"
#include "app/FWWorkerThread.h"
#include "emulator/EmulatedDriver.h"
#include "emulator/FirmwareBody.h"
#include "emulator/inproc/InProcessDriver.h"
#include "os/OSSharedMemory.h"
#include "platform/RunLoop.h"
#include "platform/TimeScale.h"
#include "platform/toolbox/FrontEnd.h"
#include "platform/toolbox/headless/HeadlessFrontEnd.h"
#include "tests/support/Eventually.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace apptest {

using namespace std::chrono_literals;
using platform::toolbox::ControlState;
using platform::toolbox::headless::HeadlessFrontEnd;
using Clock = std::chrono::steady_clock;
using test_support::eventually;
// The updater's delays and the emulator's run on the time scale that CMake gives these tests
// (RK_TIME_SCALE): a span of the updater's time is scaled(span) of the test's.
using platform::scaled;

using fwcontrols::kButton10;
using fwcontrols::kButton6;
using fwcontrols::kFirmwareCombo;
using fwcontrols::kFlashButton;
using fwcontrols::kLogo;
using fwcontrols::kOkButton;
using fwcontrols::kProgressBar;
using fwcontrols::kStatusText;

inline constexpr const char* kNoDevice = "Device not detected.";
inline constexpr const char* kFlashFailed = "Failed updating firmware. Unplug the device now.";

// A device running 1.00 with letter A: older than the shipped image 1.01 (kA).
inline emulator::FirmwareVersion oldFirmware(char letter = 'A') {
    return emulator::FirmwareVersion{1, 0, 4, letter, "1.00"};
}

inline emulator::DeviceConfig deviceWith(std::uint16_t productId = 0x7700,
                                         emulator::FirmwareVersion firmware = oldFirmware()) {
    emulator::DeviceConfig config;
    config.productId = productId;
    config.firmware = std::move(firmware);
    return config;
}

// The body of the shipped image, as the device should hold it after an update.
inline emulator::FirmwareBody shippedBody() {
    std::ifstream file(std::filesystem::path(RK_RESOURCE_DIR) / "rk7700_v101.bin",
                       std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)), {});
    emulator::FirmwareBody body{};
    if (bytes.size() >= 8 + body.size())
        std::copy_n(bytes.begin() + 8, body.size(), body.begin());
    return body;
}

// The failure of containsInOrder: both sequences, each text of `texts` that matched marked with
// the expected one it matched (`found` holds their places), and where the matching stopped.
inline ::testing::AssertionResult notInOrder(const std::vector<std::string>& texts,
                                             const std::vector<std::string>& expected,
                                             const std::vector<std::size_t>& found) {
    auto failure = ::testing::AssertionFailure();
    failure << "expected in this order, other texts in between allowed:";
    for (std::size_t i = 0; i < expected.size(); ++i)
        failure << "\n  [" << i << "] " << ::testing::PrintToString(expected[i]);
    failure << "\ngot:";
    for (std::size_t i = 0, next = 0; i < texts.size(); ++i) {
        failure << "\n  [" << i << "] " << ::testing::PrintToString(texts[i]);
        if (next < found.size() && found[next] == i)
            failure << "  <- expected [" << next++ << "]";
    }
    failure << "\nmatching stopped at expected [" << found.size() << "]: not in got";
    if (!found.empty())
        failure << " after [" << found.back() << "]";
    return failure;
}

// Succeeds when `expected` occurs in `texts` in this order, other texts in between allowed.
inline ::testing::AssertionResult containsInOrder(const std::vector<std::string>& texts,
                                                  const std::vector<std::string>& expected) {
    std::vector<std::size_t> found;
    auto at = texts.begin();
    for (const std::string& text : expected) {
        at = std::find(at, texts.end(), text);
        if (at == texts.end())
            return notInOrder(texts, expected, found);
        found.push_back(static_cast<std::size_t>(at - texts.begin()));
        ++at;
    }
    return ::testing::AssertionSuccess();
}

// The updater on the headless front end and the in-process emulated driver. `runUpdater` runs the
// updater's `run` on this (the main) thread, where it blocks in the event loop, and a script on a
// second thread that acts as the person at the desk: it reads the window's model, acts on it
// through work posted to the main run loop, and plugs, unplugs and breaks devices.
class UpdaterFixture : public ::testing::Test {
protected:
    void SetUp() override {
        driver().reset();
        HeadlessFrontEnd::shared().reset();
        fwupdateUnRegister();
        globOKPressed = true;
        std::filesystem::remove_all(ownStateHome());
    }

    void TearDown() override {
        driver().reset();
        HeadlessFrontEnd::shared().reset();
        fwupdateUnRegister();
        std::filesystem::remove_all(ownStateHome());
    }

    // CTest runs the cases side by side, each in a process of its own: a process keeps its update
    // history in a state folder of its own under the one it was given, so that no case reads
    // another's records. Set before the first updater starts a thread.
    static const std::filesystem::path& ownStateHome() {
        static const std::filesystem::path folder = [] {
            const char* given = std::getenv("XDG_STATE_HOME");
            const std::filesystem::path base = given != nullptr
                                                   ? std::filesystem::path(given)
                                                   : std::filesystem::temp_directory_path();
            auto own = base / ("app_test-" + std::to_string(getpid()));
            setenv("XDG_STATE_HOME", own.c_str(), 1);
            return own;
        }();
        return folder;
    }

    static emulator::EmulatedDriver& driver() { return emulator::inProcessDriver(); }

    // Returns once `run` has returned; when the script leaves the updater running it unplugs
    // every device, answers prompts and quits. The updater tells `observer` (when set) what it
    // does.
    void runUpdater(const std::function<void()>& script) {
        FWUpdater app;
        app.setObserver(observer);
        updater = &app;
        window = HeadlessFrontEnd::window(FWUpdater::kWindowName);
        ASSERT_NE(window, nullptr);
        loopEnded = false;
        mainRunning = true;
        std::thread scriptThread([&] {
            script();
            endUpdater();
        });
        app.run();
        loopEndedAt = Clock::now();
        exitStatus = app.exitStatus();
        mainRunning = false;
        loopEnded = true;
        scriptThread.join();
        // Work the script posted late finds the loop gone and does nothing.
        platform::RunLoop::main().dispatch();
        updater = nullptr;
    }

    // Script side (any thread).

    [[nodiscard]] ControlState control(ControlID identifier) const {
        return HeadlessFrontEnd::read(*window, identifier).value_or(ControlState{});
    }
    [[nodiscard]] std::string status() const { return control(kStatusText).text; }

    [[nodiscard]] std::vector<HeadlessFrontEnd::TextRecord> statusRecords() const {
        return HeadlessFrontEnd::shared().textHistory(*window->findControl(kStatusText));
    }
    [[nodiscard]] std::vector<std::string> statusHistory() const {
        std::vector<std::string> texts;
        for (const auto& record : statusRecords())
            texts.push_back(record.text);
        return texts;
    }

    // An OK prompt shows the OK button in the flash button's place, right after its text.
    bool okPromptShown() const {
        return control(kOkButton).visible && !control(kFlashButton).visible;
    }
    [[nodiscard]] ::testing::AssertionResult
    waitForStatus(const std::string& text,
                  Clock::duration limit = test_support::kEventuallyLimit) const {
        return eventually([&] { return status() == text; }, limit);
    }
    [[nodiscard]] ::testing::AssertionResult
    waitForEnd(Clock::duration limit = test_support::kEventuallyLimit) const {
        return eventually([&] { return loopEnded.load(); }, limit);
    }

    // Runs `action` on the main thread while the updater's loop runs; its result, or nothing
    // when the loop had ended.
    std::optional<OSStatus> onMain(std::function<OSStatus()> action) {
        auto result = std::make_shared<std::promise<std::optional<OSStatus>>>();
        auto future = result->get_future();
        platform::RunLoop::main().post([this, result, action = std::move(action)] {
            result->set_value(mainRunning ? std::optional(action()) : std::nullopt);
        });
        const bool answered = eventually(
            [&] { return future.wait_for(0ms) == std::future_status::ready || loopEnded; });
        EXPECT_TRUE(answered) << "waiting for the main loop to run work posted to it";
        if (future.wait_for(0ms) != std::future_status::ready)
            return std::nullopt;
        return future.get();
    }

    std::optional<OSStatus> sendCommand(const char (&command)[5]) {
        return onMain([this, id = fourCharCode(command)] {
            return platform::toolbox::sendCommand(*window, HICommand{0, id, {0, 0}});
        });
    }

    // Presses a button as a person would: refused (nothing) when it is hidden or disabled.
    std::optional<OSStatus> press(ControlID identifier) {
        return await(HeadlessFrontEnd::shared().press(*window, identifier));
    }
    std::optional<OSStatus> closeWindow() {
        return await(HeadlessFrontEnd::shared().close(*window));
    }
    std::optional<OSStatus> sendWithoutCommand() {
        return await(HeadlessFrontEnd::shared().sendWithoutCommand(*window));
    }

    // The update history's records of this test's attempts, oldest first.
    [[nodiscard]] static std::vector<FWUpdateRecord> historyRecords() {
        return FWUpdateHistory(FWUpdateHistory::defaultFile()).read(stderr);
    }

    // What reached the device since it was plugged in: requests of one kind, in order.
    [[nodiscard]] static std::vector<std::uint16_t> blocks(emulator::DeviceId device,
                                                           emulator::RequestKind kind) {
        std::vector<std::uint16_t> indexes;
        for (const auto& entry : driver().requestLog(device))
            if (entry.isRequest(kind) && entry.status == driver::kStatusSuccess)
                indexes.push_back(entry.request->wIndex);
        return indexes;
    }
    [[nodiscard]] static std::size_t count(emulator::DeviceId device, emulator::RequestKind kind) {
        std::size_t found = 0;
        for (const auto& entry : driver().requestLog(device))
            found += entry.isRequest(kind) ? 1 : 0;
        return found;
    }
    [[nodiscard]] static std::size_t commandCount(emulator::DeviceId device,
                                                  std::uint32_t command) {
        std::size_t found = 0;
        for (const auto& entry : driver().requestLog(device))
            found += entry.command == command ? 1 : 0;
        return found;
    }
    [[nodiscard]] static std::string running(emulator::DeviceId device) {
        const auto state = driver().status(device);
        return state ? state->running.reportedText : std::string("(no device)");
    }

    FWUpdater* updater = nullptr;
    FWUpdateObserver* observer = nullptr;
    platform::toolbox::Window* window = nullptr;
    // The updater's exit status and the end of its loop, once runUpdater has returned.
    int exitStatus = -1;
    Clock::time_point loopEndedAt;
    std::atomic<bool> loopEnded{false};

private:
    std::optional<OSStatus> await(const platform::toolbox::headless::Delivery& delivery) const {
        EXPECT_TRUE(eventually([&] { return delivery.done() || loopEnded; }))
            << "waiting for the updater's loop to take what the person did";
        return delivery.status();
    }

    void endUpdater() {
        const auto deadline = Clock::now() + 30s;
        while (!loopEnded && Clock::now() < deadline) {
            for (const auto& device : driver().devices())
                driver().unplug(device.id);
            sendCommand("pbok");
            sendCommand("exit");
            static_cast<void>(eventually([&] { return loopEnded.load(); }, 100ms));
        }
        EXPECT_TRUE(loopEnded.load()) << "the updater did not end";
    }

    // Main thread only: the updater's loop is running, so posted work may use it.
    bool mainRunning = false;
};

} // namespace apptest
