/*
 * Runs an update by acting as the person at the updater's window, through the headless front end.
 * run keeps FWUpdater on the calling thread and starts a second thread in act. The updater's
 * callbacks store what happens in members guarded by mutex_ and, for the most part, notify
 * changed_; act waits for that, asks the question, presses the button and closes the window.
 * Reports are written on the second thread from copies taken under the lock, so slow output does
 * not hold the mutex.
 */
#include "app/cli/CliUpdate.h"

#include "app/DriverNotice.h"
#include "app/FWControls.h"
#include "app/FWUpdater.h"
#include "app/cli/CliDeviceId.h"
#include "foundation/KWString.h"
#include "platform/Translation.h"
#include "platform/toolbox/headless/HeadlessFrontEnd.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

namespace {

using namespace std::chrono_literals;
using platform::toolbox::Window;
using platform::toolbox::headless::HeadlessFrontEnd;

using fwcontrols::kFlashButton;
using fwcontrols::kOkButton;

// The longest pause between two looks at the window: neither an end signal nor the OK prompt
// notifies changed_.
constexpr auto kPollInterval = 50ms;
constexpr auto kDeliveryWait = 5s;
constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Set by a quit signal; read by the person's thread.
std::atomic<bool> endSignalled{false};
// A signal handler may touch an atomic only if it is lock-free, so the build stops where this one
// is not.
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void onEndSignal(int) {
    endSignalled = true;
}

// The quit signals reach onEndSignal while this lives; a read they interrupt fails (no restart),
// so that a question unanswered is a no.
class EndSignals {
public:
    EndSignals() {
        // The braces zero sa_flags, which leaves SA_RESTART out.
        struct sigaction action {};
        action.sa_handler = onEndSignal;
        sigemptyset(&action.sa_mask);
        for (std::size_t at = 0; at < std::size(kEndSignals); ++at)
            sigaction(kEndSignals[at], &action, &previous_[at]);
    }
    ~EndSignals() {
        for (std::size_t at = 0; at < std::size(kEndSignals); ++at)
            sigaction(kEndSignals[at], &previous_[at], nullptr);
    }
    // A copy would put the old handlers back twice, the first time too early.
    EndSignals(const EndSignals&) = delete;
    EndSignals& operator=(const EndSignals&) = delete;

private:
    // The actions found at construction, at the same index as their signal in kEndSignals.
    struct sigaction previous_[std::size(kEndSignals)]{};
};

// OK must be usable and the flash button hidden. A control that cannot be read counts as no
// prompt.
bool okPromptShown(Window& window) {
    const auto ok = HeadlessFrontEnd::read(window, kOkButton);
    const auto flash = HeadlessFrontEnd::read(window, kFlashButton);
    return ok && flash && ok->visible && ok->enabled && !flash->visible;
}

} // namespace

CliUpdate::CliUpdate(CliRequest request, CliReport& report)
    : request_(std::move(request)), report_(report) {}

int CliUpdate::run() {
    // Declared before the updater, so the old handlers return only after the updater is destroyed.
    const EndSignals signals;
    FWUpdater updater;
    updater.setObserver(this);
    if (request_.noWait)
        updater.setUnattended();
    if (request_.verbose)
        updater.logStages();
    if (request_.image)
        updater.setImageFile(*request_.image);
    Window* window = HeadlessFrontEnd::window(FWUpdater::kWindowName);
    // Must stay ahead of the thread's start: leaving with an unjoined std::thread would terminate
    // the program.
    if (window == nullptr)
        return kExitFailedUnchanged;
    int status = kExitFailedUnchanged;
    // status needs no lock, because it is read only after join.
    std::thread person([&] { status = act(*window); });
    updater.run();
    {
        const std::lock_guard lock(mutex_);
        // Wakes a person's thread that still waits for a callback; without it, join could block
        // forever.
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
        // Either answer releases act, which then reads chosen_, so a device has to be identified
        // by that moment to be updated.
        anotherUpdater_ = anotherUpdater;
    }
    changed_.notify_all();
}

// Accepts one device at most: the first that is both named and wanted. Later ones are still added
// to seen_, while a device that --device rules out is not, so endWithoutUpdate sees just the
// candidates.
bool CliUpdate::deviceIdentified(std::string_view model, std::string_view serial,
                                 std::uint32_t port, const QvVersion& firmware,
                                 const QvVersion& image) {
    const std::lock_guard lock(mutex_);
    Seen device{deviceId(serial, port), std::string(model), firmware, image,
                imageVerdict(firmware, image)};
    if (!named(device))
        return false;
    seen_.push_back(device);
    if (chosen_ || !wants(device))
        return false;
    chosen_ = device;
    return true;
}

bool CliUpdate::named(const Seen& device) const {
    return !request_.device || device.id == *request_.device;
}

// --force lets the same and older versions through, but not an image for another letter.
bool CliUpdate::wants(const Seen& device) const {
    return device.verdict == ImageVerdict::newer ||
           (request_.force && device.verdict != ImageVerdict::otherLetter);
}

void CliUpdate::stageChanged(FWUpdateStage stage) {
    {
        const std::lock_guard lock(mutex_);
        // An idle stage before the button is pressed would otherwise set ended_ too early.
        if (!watching_)
            return;
        const std::optional<FWUpdatePhase> phase = phaseOf(stage);
        // Successive stages of one phase are told once, and a stage without a phase leaves the
        // last one standing.
        if (phase && phase != phase_) {
            phase_ = phase;
            events_.emplace_back(*phase);
        }
        // Once the device re-plugs, everything the bar can tell is done.
        if (stage == FWUpdateStage::replugRequested)
            events_.emplace_back(100);
        if (stage == FWUpdateStage::idle)
            ended_ = true;
    }
    changed_.notify_all();
}

void CliUpdate::statusShown(std::string_view text) {
    {
        const std::lock_guard lock(mutex_);
        if (watching_)
            events_.emplace_back(std::string(text));
    }
    changed_.notify_all();
}

void CliUpdate::progressShown(int position, int end) {
    const std::lock_guard lock(mutex_);
    // Position 3 of 8 gives 37, and an end of 0 is skipped as it cannot be divided by. There is no
    // notify here; the event is picked up at the next poll.
    if (watching_ && end > 0)
        events_.emplace_back(position * 100 / end);
}

void CliUpdate::outcomeKnown(const FWUpdateRecord& record) {
    {
        const std::lock_guard lock(mutex_);
        outcome_ = record;
    }
    changed_.notify_all();
}

int CliUpdate::act(Window& window) {
    std::optional<Seen> device;
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return anotherUpdater_.has_value() || runEnded_; });
        // Tested first, because anotherUpdater_ may hold no value when the run ended early, and
        // the next step dereferences it.
        if (runEnded_)
            return kExitFailedUnchanged;
        if (*anotherUpdater_) {
            // Released before reporting and closing, since the updater's callbacks take the same
            // mutex.
            lock.unlock();
            report_.outcome("another-updater", kExitAnotherUpdater,
                            tr("Another firmware updater is running."), nullptr);
            close(window);
            return kExitAnotherUpdater;
        }
        device = chosen_;
    }
    if (!device)
        return endWithoutUpdate(window);
    if (!request_.yes && !askToUpdate(*device)) {
        report_.outcome("declined", kExitFailedUnchanged, tr("Nothing was written."), nullptr);
        close(window);
        return kExitFailedUnchanged;
    }
    // From here on every event is the update's.
    {
        // Set before the press, or the first stages and texts of the update could be missed.
        const std::lock_guard lock(mutex_);
        watching_ = true;
    }
    // As a person presses the button: refused when it is disabled, which it is once the device
    // has gone.
    const auto pressed = HeadlessFrontEnd::shared().press(window, kFlashButton);
    // A press not delivered within 5 s is treated like a refused one.
    if (!pressed.wait(kDeliveryWait) || pressed.refused()) {
        close(window);
        return reportNoDevice();
    }
    return watchUpdate(window);
}

// The hint goes to standard error whatever the style: it is for the person, not the script.
int CliUpdate::reportNoDevice() {
    const DriverNotice notice = DriverNotice::of(qvapiDriverReach());
    if (!notice.hint.empty())
        std::fprintf(stderr, "%s\n", notice.hint.c_str());
    report_.outcome("no-device", kExitNoDevice, notice.noDevice, nullptr);
    return kExitNoDevice;
}

int CliUpdate::endWithoutUpdate(Window& window) {
    std::vector<Seen> seen;
    {
        const std::lock_guard lock(mutex_);
        seen = seen_;
    }
    // Looks for a device whose letter fits the image; the first one found supplies the versions
    // for the closing message.
    const auto applies = std::find_if(seen.begin(), seen.end(), [](const Seen& each) {
        return each.verdict != ImageVerdict::otherLetter;
    });
    close(window);
    if (seen.empty()) {
        // An id is unknown only to a driver that answers.
        if (!request_.device || qvapiDriverReach().state != driver::DriverReach::State::answering)
            return reportNoDevice();
        KWString text;
        text.printf(tr("No device of the id %s is attached (rk7700-updater-cli list shows the "
                       "ids)."),
                    quotedId(*request_.device).c_str());
        report_.outcome("unknown-device", kExitNoDevice, static_cast<const char*>(text), nullptr);
        return kExitNoDevice;
    }
    if (applies == seen.end()) {
        report_.outcome("not-suitable", kExitNoDevice,
                        tr("This update is not suitable for your device.\nPlease contact your "
                           "manufacturer."),
                        nullptr);
        return kExitNoDevice;
    }
    // Reached without --force for an image that is the same or older; deviceIdentified would have
    // chosen the device otherwise.
    KWString text;
    text.printf(tr("%s runs %s, the image is %s: nothing to do (--force writes it anyway)."),
                applies->model.c_str(), versionWithLetter(applies->firmware).c_str(),
                versionWithLetter(applies->image).c_str());
    report_.outcome("nothing-to-do", kExitDone, static_cast<const char*>(text), nullptr);
    return kExitDone;
}

bool CliUpdate::askToUpdate(const Seen& device) const {
    // Asked on standard error, so that standard output holds nothing but the report.
    std::fprintf(stderr, tr("Update %s from %s to %s? [y/N] "), device.model.c_str(),
                 versionWithLetter(device.firmware).c_str(),
                 versionWithLetter(device.image).c_str());
    std::fflush(stderr);
    char answer[64]{};
    // End of input and an interrupted read both count as a no; the newline ends the line of the
    // question.
    if (std::fgets(answer, sizeof answer, stdin) == nullptr) {
        std::fputc('\n', stderr);
        return false;
    }
    // rpmatch judges by the locale's own words for yes and no, and gives 0 for no and -1 for
    // neither, so a bare Enter declines.
    return rpmatch(answer) == 1;
}

int CliUpdate::watchUpdate(Window& window) {
    for (;;) {
        tellEvents();
        bool ended = false;
        bool outcomeKnown = false;
        {
            std::unique_lock lock(mutex_);
            changed_.wait_for(lock, kPollInterval);
            outcomeKnown = outcome_.has_value();
            // The outcome and the idle stage are both needed, in whichever order they come; the
            // end of the run settles it alone.
            ended = runEnded_ || (outcomeKnown && ended_);
        }
        if (ended)
            break;
        // An end signal closes the window without leaving the loop, so the update's outcome is
        // still waited for. Further rounds may call close again, which then does nothing.
        if (endSignalled || (outcomeKnown && request_.noWait))
            close(window);
        else if (okPromptShown(window))
            (void)HeadlessFrontEnd::shared().press(window, kOkButton);
    }
    // Tells what was queued after the loop's last look, so that it comes before the outcome.
    tellEvents();
    close(window);
    FWUpdateRecord record;
    {
        const std::lock_guard lock(mutex_);
        record = *outcome_;
    }
    const int status = exitStatusFor(record.outcome);
    report_.outcome(outcomeName(record.outcome), status, record.description, &record);
    return status;
}

// Each text once, however often the line shows it again; the progress never goes back (the bar
// falls to 0 when a phase ends).
void CliUpdate::tellEvents() {
    std::vector<Event> events;
    {
        const std::lock_guard lock(mutex_);
        // Empties the queue in one step, and the printing below runs without the lock.
        events.swap(events_);
    }
    for (const Event& event : events) {
        if (const auto* phase = std::get_if<FWUpdatePhase>(&event)) {
            report_.phase(*phase);
        } else if (const auto* text = std::get_if<std::string>(&event)) {
            // Compared with the previous text alone: A, A, B, A is told as A, B, A.
            if (*text != lastText_)
                report_.status(*text);
            lastText_ = *text;
        } else if (const int percent = std::get<int>(event); percent > progress_) {
            // Percentages of 40, 70, 0 and 80 are told as 40, 70 and 80.
            progress_ = percent;
            report_.progress(progress_);
        }
    }
}

// Called on the person's thread alone, so closed_ needs no lock.
void CliUpdate::close(Window& window) {
    if (closed_)
        return;
    closed_ = true;
    (void)HeadlessFrontEnd::shared().close(window);
}
