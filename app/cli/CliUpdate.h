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
#include <vector>

class FWUpdater;

namespace platform::toolbox {
class Window;
}

// `rk7700-updater-cli update`: FWUpdater on the headless front end, with a thread that acts as
// the person at the window. It picks the first attached device that the image is newer for (with
// --force, the first it applies to), asks, presses Update Firmware, answers OK prompts, tells of
// the phases, the progress and every status text, and waits for the person to unplug the device
// after the outcome (with --no-wait it closes the window instead, as a person may). A quit signal
// closes the window: the procedure then ends without waiting for anyone.
class CliUpdate final : public FWUpdateObserver {
public:
    CliUpdate(const CliRequest& request, CliReport& report);

    // Main thread: runs the updater until the update has ended; the exit status.
    int run();

    void updaterStarted(bool anotherUpdater) override;
    bool deviceIdentified(std::string_view model, const QvVersion& firmware,
                          const QvVersion& image) override;
    void phaseBegan(FWUpdatePhase phase) override;
    void outcomeKnown(const FWUpdateRecord& record) override;

private:
    struct Seen {
        std::string model;
        QvVersion firmware;
        QvVersion image;
        ImageVerdict verdict;
    };
    struct PhaseBegun {
        FWUpdatePhase phase;
        std::chrono::steady_clock::time_point at;
    };

    // The person's thread: the exit status.
    int act(FWUpdater& updater, platform::toolbox::Window& window);
    int endWithoutUpdate(platform::toolbox::Window& window);
    [[nodiscard]] bool askToUpdate(const Seen& device) const;
    int watchUpdate(FWUpdater& updater, platform::toolbox::Window& window);
    // Tells of what changed in the window and the procedure since the last call.
    void tellChanges(platform::toolbox::Window& window);
    // The procedure's progress as the window's bar shows it in `phase`.
    void tellProgress(platform::toolbox::Window& window, const PhaseBegun& phase);
    void close(platform::toolbox::Window& window);
    [[nodiscard]] bool wants(ImageVerdict verdict) const;

    const CliRequest request_;
    CliReport& report_;

    std::mutex mutex_;
    std::condition_variable changed_;
    // Under mutex_.
    std::optional<bool> anotherUpdater_;
    bool runEnded_ = false;
    std::vector<Seen> seen_;
    std::optional<Seen> chosen_;
    std::vector<PhaseBegun> phases_;
    std::optional<FWUpdateRecord> outcome_;

    // The person's thread only.
    std::size_t phasesTold_ = 0;
    std::size_t textsTold_ = 0;
    bool closed_ = false;
    int progress_ = 0;
};
