#pragma once

#include "app/FWUpdateObserver.h"
#include "app/cli/CliCommandLine.h"
#include "app/cli/CliReport.h"
#include "app/cli/ImageVerdict.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace platform::toolbox {
class Window;
}

// `rk7700-updater-cli update`: FWUpdater on the headless front end, with a thread that acts as
// the person at the window. It picks the first attached device that the image is newer for (with
// --force, the first it applies to; with --device, only the device of that id), asks, presses
// Update Firmware, answers OK prompts, tells of the phases, the progress and every status text as
// the updater's events report them, and waits for the person to unplug the device after the outcome
// (with --no-wait nobody is at the desk: it closes the window once the outcome is known). A quit
// signal closes the window: before the commit that cancels the update, after it the procedure ends
// without waiting for anyone.
class CliUpdate final : public FWUpdateObserver {
public:
    CliUpdate(CliRequest request, CliReport& report);

    // Main thread: runs the updater until the update has ended; the exit status.
    int run();

    void updaterStarted(bool anotherUpdater) override;
    bool deviceIdentified(std::string_view model, std::string_view serial, std::uint32_t port,
                          const QvVersion& firmware, const QvVersion& image) override;
    void stageChanged(FWUpdateStage stage) override;
    void statusShown(std::string_view text) override;
    void progressShown(int position, int end) override;
    void outcomeKnown(const FWUpdateRecord& record) override;

private:
    struct Seen {
        std::string id; // deviceId
        std::string model;
        QvVersion firmware;
        QvVersion image;
        ImageVerdict verdict;
    };
    // What the updater reported, in the order it happened: a phase begun, a status text, the
    // procedure's progress in percent.
    using Event = std::variant<FWUpdatePhase, std::string, int>;

    // The person's thread: the exit status.
    int act(platform::toolbox::Window& window);
    int endWithoutUpdate(platform::toolbox::Window& window);
    // No device to update: "Device not detected.", or what keeps the driver from being asked.
    int reportNoDevice();
    [[nodiscard]] bool askToUpdate(const Seen& device) const;
    int watchUpdate(platform::toolbox::Window& window);
    // Tells of the events since the last call.
    void tellEvents();
    void close(platform::toolbox::Window& window);
    [[nodiscard]] bool wants(const Seen& device) const;
    // Whether --device names the device (every one does without it).
    [[nodiscard]] bool named(const Seen& device) const;

    const CliRequest request_;
    CliReport& report_;

    std::mutex mutex_;
    std::condition_variable changed_;
    // Under mutex_.
    std::optional<bool> anotherUpdater_;
    bool runEnded_ = false;
    // The devices identified that --device names.
    std::vector<Seen> seen_;
    std::optional<Seen> chosen_;
    // From the press of Update Firmware on, the events to tell.
    bool watching_ = false;
    std::vector<Event> events_;
    std::optional<FWUpdatePhase> phase_;
    std::optional<FWUpdateRecord> outcome_;
    bool ended_ = false;

    // The person's thread only.
    std::string lastText_;
    bool closed_ = false;
    int progress_ = 0;
};
