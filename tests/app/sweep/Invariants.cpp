#include "Invariants.h"

#include "UpdaterTexts.h"
#include "driver/QVE_DriverCommand.h"
#include "driver/QvModel.h"
#include "platform/TimeScale.h"

#include <algorithm>
#include <cstdio>

namespace sweep {

namespace {

using Clock = SweepRun::Clock;

using text::kCancelled;
using text::kFlashFailed;
using text::kNoDevice;
using text::kResetFailed;
using text::kSuccess;
using text::kUpdateFailed;
using text::kWaitingForDropOff;
using text::kWaitingForReturn;

// A line that tells of a device: the model and its version ("RK-7700 - version 1.00(kA)
// connected", with " - writing" and so on during an update), or the model alone when its version
// could not be read.
bool claimsConnected(const std::string& text) {
    return text.find(" connected") != std::string::npos;
}

// A message: neither the device's state nor one of the procedure's plain texts.
bool isMessage(const std::string& text) {
    return !text.empty() && text != kNoDevice && !claimsConnected(text) &&
           text != kWaitingForDropOff && text != kWaitingForReturn;
}

// What the person reads last for an outcome.
const char* outcomeMessage(FWUpdateOutcome outcome) {
    switch (outcome) {
    case FWUpdateOutcome::confirmed:
    case FWUpdateOutcome::confirmedLate:
        return kSuccess;
    case FWUpdateOutcome::failed:
    case FWUpdateOutcome::notSuitable:
        return kFlashFailed;
    case FWUpdateOutcome::notReturned:
        return kResetFailed;
    case FWUpdateOutcome::wrongVersion:
        return kUpdateFailed;
    case FWUpdateOutcome::cancelled:
        return kCancelled;
    }
    return kFlashFailed;
}

// A text as the failure report quotes it, its line breaks shown.
std::string quoted(const std::string& text) {
    std::string shown;
    for (const char c : text)
        shown += c == '\r'   ? std::string("\\r")
                 : c == '\n' ? std::string("\\n")
                             : std::string(1, c);
    return "\"" + shown + "\"";
}

class Report {
public:
    explicit Report(const SweepRun& run) : run_(run) {}

    // "+123.4 ms": a moment of the case, from the start of its update.
    [[nodiscard]] std::string at(Clock::time_point time) const {
        char text[32];
        std::snprintf(text, sizeof text, "+%.1f ms",
                      std::chrono::duration<double, std::milli>(time - run_.started).count());
        return text;
    }
    void add(int invariant, const std::string& what) {
        lines_.push_back("invariant " + std::to_string(invariant) + ": " + what);
    }
    [[nodiscard]] std::vector<std::string> lines() const { return lines_; }

private:
    const SweepRun& run_;
    std::vector<std::string> lines_;
};

// The updated device was asked for its version after it was asked to re-plug.
bool askedAfterReplug(const SweepRun& run) {
    bool replugged = false;
    for (const SweepRun::Request& each : run.requests) {
        if (each.request.device != run.device.id)
            continue;
        if (each.request.request && each.request.request->kind() == emulator::RequestKind::replug)
            replugged = true;
        else if (replugged && each.request.command == QVE_ReadFirmwareVersionText)
            return true;
    }
    return false;
}

// 1: the outcome told and recorded is the device's truth.
void checkOutcome(const SweepRun& run, Report& report) {
    if (run.history.size() != 1)
        return;
    const FWUpdateRecord& record = run.history.front();
    const std::string outcome(outcomeName(record.outcome));
    const std::string& running = run.device.running.reportedText;
    if (committed(record.outcome) != run.holdsImage)
        report.add(1, "the history says " + outcome +
                          (committed(record.outcome) ? ", committed," : ", not committed,") +
                          " but the device " + (run.holdsImage ? "holds" : "does not hold") +
                          " the image");
    switch (record.outcome) {
    case FWUpdateOutcome::confirmed:
    case FWUpdateOutcome::confirmedLate:
        if (running != kImageVersion)
            report.add(1, "confirmed, but the updated device runs " + running);
        else if (!askedAfterReplug(run))
            report.add(1, "confirmed, but the updated device was never asked for its version "
                          "after its re-plug: another device was confirmed");
        break;
    case FWUpdateOutcome::wrongVersion:
        // A device that reported another version may start on the image when it is plugged in
        // again after the outcome (a fault of its first start alone).
        if (running == kImageVersion && !run.struckAfterOutcome)
            report.add(1, "\"Update failed.\", but the device runs " + running);
        break;
    case FWUpdateOutcome::failed:
    case FWUpdateOutcome::notSuitable:
    case FWUpdateOutcome::cancelled:
        if (running != kOldVersion)
            report.add(1, outcome + ", but the device runs " + running);
        break;
    case FWUpdateOutcome::notReturned:
        break;
    }
    // Nothing failed on a device that was asked to quit while it stayed, without a fault: the
    // user stopped the update.
    if (run.quitAsked && !run.departed && !run.faultArmed &&
        (record.description.find(" failed at address ") != std::string::npos ||
         record.description.find("in use") != std::string::npos))
        report.add(1, "asked to quit, with the device plugged in and nothing wrong with it, the "
                      "history says " +
                          outcome + ": " + quoted(record.description));
    const auto last = std::find_if(run.status.rbegin(), run.status.rend(),
                                   [](const SweepRun::Text& each) { return isMessage(each.text); });
    if (last == run.status.rend())
        report.add(1, "the history says " + outcome + ", but no message was shown");
    else if (last->text != outcomeMessage(record.outcome))
        report.add(1, "the history says " + outcome + ", but the last message shown was " +
                          quoted(last->text));
}

// The status line's text for a device that is plugged in.
std::string connectedText(const emulator::DeviceStatus& device) {
    const auto model = qvmodel::byProductId(device.productId);
    return std::string(model ? model->name : "?") + " - version " + device.running.reportedText +
           "(k" + device.running.letter + ") connected";
}

// The line of a device whose version could not be read (a fault of its commands).
std::string unreadText(const emulator::DeviceStatus& device) {
    const auto model = qvmodel::byProductId(device.productId);
    return std::string(model ? model->name : "?") +
           " connected; its firmware version could not be read";
}

// 2: the status never tells of a device that is not there, nor hides one that is.
void checkStatus(const SweepRun& run, Report& report) {
    // Each rule is told once, at its first breach: what follows from it adds nothing.
    bool hiddenTold = false;
    bool staleTold = false;
    bool versionlessTold = false;
    // Since when the status has told that no device is there; the end of time while it has not.
    Clock::time_point noDeviceSince = Clock::time_point::max();
    for (const SweepRun::Text& each : run.status) {
        if (each.text == kNoDevice) {
            if (!hiddenTold && (!run.departed || each.time < *run.departed)) {
                report.add(2, quoted(kNoDevice) + " at " + report.at(each.time) +
                                  " while the updated device was still plugged in");
                hiddenTold = true;
            }
            noDeviceSince = std::min(noDeviceSince, each.time);
            continue;
        }
        // No device runs a firmware without a version: the updater could not read it.
        if (!versionlessTold && each.text.find(" - version (") != std::string::npos) {
            report.add(2, quoted(each.text) + " at " + report.at(each.time) +
                              ": a device without a version");
            versionlessTold = true;
        }
        if (staleTold || !claimsConnected(each.text) || noDeviceSince == Clock::time_point::max())
            continue;
        const bool attached =
            std::any_of(run.requests.begin(), run.requests.end(), [&](const auto& request) {
                const std::uint32_t command = request.request.command;
                return request.time > noDeviceSince && request.time < each.time &&
                       (command == QVE_ReadDeviceDescriptor || command == QVE_ReadFirmwareVersion);
            });
        if (!attached) {
            report.add(2, quoted(each.text) + " at " + report.at(each.time) + " after " +
                              quoted(kNoDevice) + " at " + report.at(noDeviceSince) +
                              ", and no device was identified between");
            staleTold = true;
        }
        noDeviceSince = Clock::time_point::max();
    }
    if (run.quitAsked || run.status.empty())
        return;
    const std::string& last = run.status.back().text;
    if (last == kNoDevice)
        return;
    if (!claimsConnected(last)) {
        report.add(2, "the status ends on " + quoted(last) + ", neither a device nor " +
                          quoted(kNoDevice));
        return;
    }
    if (std::none_of(run.plugged.begin(), run.plugged.end(), [&](const auto& device) {
            return connectedText(device) == last || unreadText(device) == last;
        }))
        report.add(2, "the status ends on " + quoted(last) + ", but no such device is plugged in");
}

// 3: each message stands, unbroken, at least its readable time.
void checkReadable(const SweepRun& run, Report& report) {
    const auto readable = platform::scaled(kMessageReadable);
    for (auto at = run.status.begin(); at != run.status.end();) {
        const auto next = std::find_if(at, run.status.end(),
                                       [&](const auto& each) { return each.text != at->text; });
        const Clock::time_point until = next == run.status.end() ? run.ended : next->time;
        if (isMessage(at->text) && until - at->time < readable)
            report.add(
                3,
                quoted(at->text) + " stood " +
                    std::to_string(
                        std::chrono::duration_cast<std::chrono::microseconds>(until - at->time)
                            .count()) +
                    " us from " + report.at(at->time) + ", less than its " +
                    std::to_string(
                        std::chrono::duration_cast<std::chrono::microseconds>(readable).count()) +
                    " us");
        at = next;
    }
}

// 4: the updater ends by itself, as it was asked to.
void checkEnd(const SweepRun& run, Report& report) {
    const std::string last = run.status.empty() ? std::string() : run.status.back().text;
    if (run.quitAsked) {
        if (!run.endedByItself)
            report.add(4, "asked to quit, it did not; the status shows " + quoted(last));
        else if (run.exitStatus != 0)
            report.add(4, "asked to quit, it did with status " + std::to_string(run.exitStatus));
        return;
    }
    if (!run.endedByItself)
        report.add(4, "it did not end idle; the status shows " + quoted(last));
    if (run.promptWaiting)
        report.add(4, "an OK prompt is left waiting");
    if (!run.flagHeld)
        report.add(4, "the updater-active flag is not set again");
}

} // namespace

std::vector<std::string> violatedInvariants(const SweepRun& run) {
    Report report(run);
    checkOutcome(run, report);
    checkStatus(run, report);
    checkReadable(run, report);
    checkEnd(run, report);
    if (run.device.bootLoader || !run.device.installed)
        report.add(5, "the device ends in its boot loader or would start it next");
    if (run.history.size() != 1)
        report.add(6, std::to_string(run.history.size()) + " history records for one update");
    return report.lines();
}

} // namespace sweep
