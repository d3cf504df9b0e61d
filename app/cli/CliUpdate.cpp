/*
 * Carries out one update with two threads. The main thread runs the updater, while a second one
 * plays the person at its window. The observer callbacks store devices, phases and the outcome
 * under mutex_; the second thread waits for the start, then either reports why nothing is written
 * or asks, presses the button and polls until the update has ended. Once the updater runs, only
 * that thread uses the report and the told-so-far counters, so these need no lock.
 */
#include "app/cli/CliUpdate.h"

#include "app/FWUpdater.h"
#include "foundation/KWString.h"
#include "platform/Translation.h"
#include "platform/toolbox/headless/HeadlessFrontEnd.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

using namespace std::chrono_literals;
using platform::toolbox::Window;
using platform::toolbox::headless::HeadlessFrontEnd;

// The window's controls that a person reads and presses, as the interface description names them.
constexpr ControlID kStatusText{fourCharCode("stxt"), 2};
constexpr ControlID kFlashButton{fourCharCode("push"), 3};
constexpr ControlID kProgressBar{fourCharCode("prgb"), 4};
constexpr ControlID kOkButton{fourCharCode("push"), 7};

// The pause between two looks at the window in watchUpdate, and so roughly how long a quit signal
// or an OK prompt waits.
constexpr auto kPollInterval = 50ms;
// How long act waits for the button press to be taken up before it gives the device up as gone.
constexpr auto kDeliveryWait = 5s;
constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Set by a quit signal; read by the person's thread.
std::atomic<bool> endSignalled{false};
// A signal handler may touch an atomic only if it is lock-free; a hidden lock could deadlock with
// the thread it interrupted.
static_assert(std::atomic<bool>::is_always_lock_free);

// Does nothing but set the flag, as little else is allowed in a handler. watchUpdate sees it at
// its next pass and closes the window.
extern "C" void onEndSignal(int) {
    endSignalled = true;
}

// The quit signals reach onEndSignal while this lives; a read they interrupt fails (no restart),
// so that a question unanswered is a no.
class EndSignals {
public:
    EndSignals() {
        struct sigaction action {};
        action.sa_handler = onEndSignal;
        sigemptyset(&action.sa_mask);
        for (std::size_t at = 0; at < std::size(kEndSignals); ++at)
            sigaction(kEndSignals[at], &action, &previous_[at]);
    }
    // Puts back the saved actions, matched to the signals by their index in kEndSignals.
    ~EndSignals() {
        for (std::size_t at = 0; at < std::size(kEndSignals); ++at)
            sigaction(kEndSignals[at], &previous_[at], nullptr);
    }
    EndSignals(const EndSignals&) = delete;
    EndSignals& operator=(const EndSignals&) = delete;

private:
    struct sigaction previous_[std::size(kEndSignals)]{};
};

// Failures are split by whether the outcome counts as committed, so that a script can tell a
// changed device from an unchanged one.
int exitFor(FWUpdateOutcome outcome) {
    if (outcome == FWUpdateOutcome::confirmed)
        return kExitDone;
    if (outcome == FWUpdateOutcome::notSuitable)
        return kExitNoDevice;
    return committed(outcome) ? kExitFailedChanged : kExitFailedUnchanged;
}

// A visible, enabled OK button counts as a prompt only while the flash button is hidden. A control
// that cannot be read means no prompt.
bool okPromptShown(Window& window) {
    const auto ok = HeadlessFrontEnd::read(window, kOkButton);
    const auto flash = HeadlessFrontEnd::read(window, kFlashButton);
    return ok && flash && ok->visible && ok->enabled && !flash->visible;
}

} // namespace

CliUpdate::CliUpdate(const CliRequest& request, CliReport& report)
    : request_(request), report_(report) {}

int CliUpdate::run() {
    // Declared first and so destroyed last: the handlers stay in place until the updater is gone.
    const EndSignals signals;
    FWUpdater updater;
    updater.setObserver(this);
    Window* window = HeadlessFrontEnd::window(FWUpdater::kWindowName);
    if (window == nullptr)
        return kExitFailedUnchanged;
    int status = kExitFailedUnchanged;
    // The lambda writes status in the other thread; it is read only after join, which makes that
    // write visible here.
    std::thread person([&] { status = act(updater, *window); });
    updater.run();
    {
        const std::lock_guard lock(mutex_);
        // Wakes act if the updater returned without ever calling updaterStarted. Without it the
        // join below would wait forever.
        runEnded_ = true;
    }
    changed_.notify_all();
    person.join();
    // An unusable image ends the updater before anything else, as in the window.
    return updater.exitStatus() != 0 ? updater.exitStatus() : status;
}

void CliUpdate::updaterStarted(bool anotherUpdater) {
    {
        const std::lock_guard lock(mutex_);
        anotherUpdater_ = anotherUpdater;
    }
    changed_.notify_all();
}

bool CliUpdate::deviceIdentified(std::string_view model, const QvVersion& firmware,
                                 const QvVersion& image) {
    // Every device is recorded, even after one is chosen, because endWithoutUpdate explains its
    // result from the whole list. True is returned for at most one device: the first that wants()
    // accepts.
    const std::lock_guard lock(mutex_);
    Seen device{std::string(model), firmware, image, imageVerdict(firmware, image)};
    seen_.push_back(device);
    if (chosen_ || !wants(device.verdict))
        return false;
    chosen_ = device;
    return true;
}

// Without --force only a newer image will do. With it, the same and older ones do too, but never
// one for another letter.
bool CliUpdate::wants(ImageVerdict verdict) const {
    return verdict == ImageVerdict::newer ||
           (request_.force && verdict != ImageVerdict::otherLetter);
}

void CliUpdate::phaseBegan(FWUpdatePhase phase) {
    const std::lock_guard lock(mutex_);
    // The time lets tellChanges order phases among the status texts, and tellProgress ignore bar
    // values from before the phase.
    phases_.push_back({phase, std::chrono::steady_clock::now()});
}

void CliUpdate::outcomeKnown(const FWUpdateRecord& record) {
    const std::lock_guard lock(mutex_);
    outcome_ = record;
}

int CliUpdate::act(FWUpdater& updater, Window& window) {
    std::optional<Seen> device;
    {
        std::unique_lock lock(mutex_);
        // The predicate covers both a start and an early end, and holds even if the notification
        // came before this wait.
        changed_.wait(lock, [&] { return anotherUpdater_.has_value() || runEnded_; });
        if (runEnded_)
            return kExitFailedUnchanged;
        if (*anotherUpdater_) {
            // Released before reporting and closing, so that the observer callbacks can take the
            // mutex meanwhile.
            lock.unlock();
            report_.outcome("another-updater", kExitAnotherUpdater,
                            tr("Another firmware updater is running."), nullptr);
            close(window);
            return kExitAnotherUpdater;
        }
        // A copy, so the question below can wait for its answer without holding the lock.
        device = chosen_;
    }
    if (!device)
        return endWithoutUpdate(window);
    if (!request_.yes && !askToUpdate(*device)) {
        report_.outcome("declined", kExitFailedUnchanged, tr("Nothing was written."), nullptr);
        close(window);
        return kExitFailedUnchanged;
    }
    // From here on every text of the status line is the update's.
    textsTold_ = HeadlessFrontEnd::shared().textHistory(*window.findControl(kStatusText)).size();
    // As a person presses the button: refused when it is disabled, which it is once the device
    // has gone.
    const auto pressed = HeadlessFrontEnd::shared().press(window, kFlashButton);
    // A press that is not taken up in time is treated like a refused one: no device.
    if (!pressed.wait(kDeliveryWait) || pressed.refused()) {
        report_.outcome("no-device", kExitNoDevice, tr("Device not detected."), nullptr);
        close(window);
        return kExitNoDevice;
    }
    return watchUpdate(updater, window);
}

// Reached when no device was chosen. The list gives one of three reasons: it is empty, every
// device has another letter, or some device could take the image but was not wanted. One device of
// another letter beside one with the same version gives the last, told for the second device.
int CliUpdate::endWithoutUpdate(Window& window) {
    std::vector<Seen> seen;
    {
        const std::lock_guard lock(mutex_);
        // The iterator found below points into this copy, so later callbacks cannot invalidate it.
        seen = seen_;
    }
    const auto applies = std::find_if(seen.begin(), seen.end(), [](const Seen& each) {
        return each.verdict != ImageVerdict::otherLetter;
    });
    close(window);
    if (seen.empty()) {
        report_.outcome("no-device", kExitNoDevice, tr("Device not detected."), nullptr);
        return kExitNoDevice;
    }
    if (applies == seen.end()) {
        report_.outcome("not-suitable", kExitNoDevice,
                        tr("This update is not suitable for your device.\nPlease contact your "
                           "manufacturer."),
                        nullptr);
        return kExitNoDevice;
    }
    KWString text;
    text.printf(tr("%s runs %s, the image is %s: nothing to do (--force writes it anyway)."),
                applies->model.c_str(), versionWithLetter(applies->firmware).c_str(),
                versionWithLetter(applies->image).c_str());
    report_.outcome("nothing-to-do", kExitDone, static_cast<const char*>(text), nullptr);
    return kExitDone;
}

bool CliUpdate::askToUpdate(const Seen& device) const {
    // The question goes to standard error, which leaves standard output to the report alone.
    std::fprintf(stderr, tr("Update %s from %s to %s? [y/N] "), device.model.c_str(),
                 versionWithLetter(device.firmware).c_str(),
                 versionWithLetter(device.image).c_str());
    std::fflush(stderr);
    char answer[64]{};
    // End of input or a failed read is a no; the newline ends the row of the question.
    if (std::fgets(answer, sizeof answer, stdin) == nullptr) {
        std::fputc('\n', stderr);
        return false;
    }
    // rpmatch follows the locale's yes and no. It gives 0 for no and -1 for anything else, an
    // empty line included, so only a clear yes passes.
    return rpmatch(answer) == 1;
}

int CliUpdate::watchUpdate(FWUpdater& updater, Window& window) {
    for (;;) {
        tellChanges(window);
        bool ended = false;
        bool outcomeKnown = false;
        {
            const std::lock_guard lock(mutex_);
            outcomeKnown = outcome_.has_value();
            // A known outcome is not enough: the updater must be idle too, unless its run has
            // already ended.
            ended = runEnded_ || (outcomeKnown && updater.isIdle());
        }
        if (ended)
            break;
        // May hold at several passes, which is harmless because close acts once. It goes before
        // the prompt check, so no prompt is pressed after a quit signal.
        if (endSignalled || (outcomeKnown && request_.noWait))
            close(window);
        else if (okPromptShown(window))
            (void)HeadlessFrontEnd::shared().press(window, kOkButton);
        std::this_thread::sleep_for(kPollInterval);
    }
    // Picks up what happened between the last telling and the check that ended the loop.
    tellChanges(window);
    close(window);
    FWUpdateRecord record;
    {
        const std::lock_guard lock(mutex_);
        record = *outcome_;
    }
    const int status = exitFor(record.outcome);
    report_.outcome(outcomeName(record.outcome), status, record.description, &record);
    return status;
}

// The phases begun and the texts shown since the last call, in the order they happened.
void CliUpdate::tellChanges(Window& window) {
    std::vector<PhaseBegun> phases;
    {
        const std::lock_guard lock(mutex_);
        phases = phases_;
    }
    const auto texts = HeadlessFrontEnd::shared().textHistory(*window.findControl(kStatusText));
    // Merges two lists by time, going on from the counters of the last call. Phases at 10 and 30
    // with texts at 10 and 20 come out as phase 10, text 10, text 20, phase 30: on a tie the phase
    // goes first.
    while (phasesTold_ < phases.size() || textsTold_ < texts.size()) {
        const bool phaseFirst =
            textsTold_ == texts.size() ||
            (phasesTold_ < phases.size() && phases[phasesTold_].at <= texts[textsTold_].time);
        if (phaseFirst) {
            report_.phase(phases[phasesTold_++].phase);
            continue;
        }
        // A text set again unchanged is counted but not told. The one before may date from before
        // the button press.
        if (textsTold_ == 0 || texts[textsTold_].text != texts[textsTold_ - 1].text)
            report_.status(texts[textsTold_].text);
        ++textsTold_;
    }
    if (!phases.empty())
        tellProgress(window, phases.back());
}

// The bar shows writing, verifying and the commit; what it shows before a phase began belongs to
// the phase before (the verification leaves it full, the commit starts it again at two thirds).
// Once the commit is done, so is everything the bar can tell, and the procedure's progress never
// goes back.
void CliUpdate::tellProgress(Window& window, const PhaseBegun& phase) {
    if (phase.phase == FWUpdatePhase::replug || phase.phase == FWUpdatePhase::confirm) {
        progress_ = 100;
    } else {
        const auto changes =
            HeadlessFrontEnd::shared().valueHistory(*window.findControl(kProgressBar));
        // Searches from the newest change back to the latest one made since the phase began. With
        // none, the old progress is reported again and CliReport drops it.
        const auto last = std::find_if(changes.rbegin(), changes.rend(),
                                       [&](const auto& change) { return change.time >= phase.at; });
        // An empty range would divide by zero. A value of 200 between 0 and 300 gives 66, and max
        // keeps an earlier, higher figure.
        if (last != changes.rend() && last->maximum > last->minimum)
            progress_ = std::max(progress_, (last->value - last->minimum) * 100 /
                                                (last->maximum - last->minimum));
    }
    report_.progress(progress_);
}

void CliUpdate::close(Window& window) {
    // Several paths close the window, some at each pass of the loop; only the first call reaches
    // the front end.
    if (closed_)
        return;
    closed_ = true;
    (void)HeadlessFrontEnd::shared().close(window);
}
