// The sweep: every event (SweepEvent.h) at every point of a whole update (SweepPoint.h), one
// update per case, each checked against the invariants that hold for any update (Invariants.h).
// The updater runs as in the application tests: the headless front end, the in-process emulated
// driver, and a person at the desk who does what the window asks, until the event; after a close
// or a quit signal nobody is there.
//
// RK_TIME_SCALE runs it fast (scripts/sweep.sh runs it whole at 50). RK_SWEEP_EVERY=N keeps
// every Nth point only (CTest's sample). RK_SWEEP_RESULTS names a file that gets one JSON line per
// case, for the table of scripts/sweep.sh. A case alone:
//   RK_TIME_SCALE=50 sweep_test --gtest_filter='Sweep/SweepCaseTest.Case/write_5__unplug'

#include "Invariants.h"
#include "QuitSignal.h"
#include "StageWatch.h"
#include "SweepEvent.h"
#include "SweepPoint.h"
#include "SweepRun.h"
#include "UpdaterTexts.h"
#include "driver/QVE_DriverCommand.h"
#include "tests/app/UpdaterFixture.h"
#include "tests/support/CaseName.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

namespace sweep {
namespace {

using apptest::kFlashButton;
using apptest::kOkButton;
using apptest::scaled;
using emulator::DeviceId;
using emulator::DriverRequest;
using emulator::Fault;
using emulator::FaultKind;
using platform::toolbox::headless::HeadlessFrontEnd;
using Clock = SweepRun::Clock;

// The outcome messages after which the person unplugs the device, as they ask.
constexpr const char* kAskToUnplug[] = {text::kSuccess, text::kFlashFailed, text::kUpdateFailed};
// How often the person looks at the window: while a wait or a message is the point to strike at,
// well inside the shortest of them (a return wait of some 14 ms at the scale of 50); otherwise
// well inside the least time a message stands.
constexpr auto kPersonLooksForThePoint = std::chrono::microseconds(200);
constexpr auto kPersonLooks = std::chrono::milliseconds(2);
// A person who sees "Unplug the device now" stand this long re-plugs the device by hand.
constexpr auto kPersonWaitsForDropOff = std::chrono::seconds(1);
// The longest an update may take, on the time scale, and the waits of the updater that do not
// run on it yet (each message's readable time, the wait for a device to leave after a close).
constexpr auto kCaseLimitScaled = std::chrono::seconds(60);
constexpr auto kCaseLimitUnscaled = std::chrono::seconds(10);
// A slow device comes back after this, well inside the updater's wait for it.
constexpr auto kSlowReturn = std::chrono::milliseconds(700);

emulator::FirmwareVersion imageFirmware() {
    return emulator::FirmwareVersion{1, 1, 4, 'A', kImageVersion};
}

// How long something the person watches for has stood: since the first look that saw it.
class Standing {
public:
    // This look does or does not see it; true once it has stood `wait`.
    bool stood(bool seen, Clock::duration wait) {
        const auto now = Clock::now();
        if (!seen)
            since_ = Clock::time_point::max();
        else if (since_ == Clock::time_point::max())
            since_ = now;
        return seen && now - since_ >= wait;
    }
    // Counts afresh from this look on.
    void restart() { since_ = Clock::now(); }

private:
    Clock::time_point since_ = Clock::time_point::max();
};

struct SweepCase {
    std::size_t point;
    std::size_t event;
    std::string name;

    friend void PrintTo(const SweepCase& each, std::ostream* out) { *out << each.name; }
};

// 1, or the N of RK_SWEEP_EVERY=N; anything else ends the program: a sample of another size
// than asked for would pass or fail for nothing.
std::size_t sampleStep() {
    const char* every = std::getenv("RK_SWEEP_EVERY");
    if (every == nullptr)
        return 1;
    char* end = nullptr;
    const unsigned long step = std::strtoul(every, &end, 10);
    if (std::isdigit(static_cast<unsigned char>(every[0])) == 0 || *end != '\0' || step == 0) {
        std::fprintf(stderr, "RK_SWEEP_EVERY=\"%s\" is no step (a whole number from 1)\n", every);
        std::exit(2);
    }
    return step;
}

// Every event at every point, or at every Nth point when RK_SWEEP_EVERY=N.
std::vector<SweepCase> sweepCases() {
    const std::size_t step = sampleStep();
    std::vector<SweepCase> cases;
    for (std::size_t point = 0; point < sweepPoints().size(); point += step)
        for (std::size_t event = 0; event < sweepEvents().size(); ++event)
            cases.push_back(
                {point, event, sweepPoints()[point].name + "__" + sweepEvents()[event].name});
    return cases;
}

// The fault of `kind` armed at the moment of `request` (nothing at a wait or a message): on the
// block the request carries and for the command it sends; a returning device on its old firmware.
Fault faultAt(FaultKind kind, const std::optional<DriverRequest>& request) {
    const std::optional<emulator::ControlRequest> control =
        request ? request->request : std::nullopt;
    const bool blockRequest = control && (control->kind() == emulator::RequestKind::writeBlock ||
                                          control->kind() == emulator::RequestKind::readBlock);
    switch (emulator::faultArgument(kind)) {
    case emulator::FaultArgument::block:
        return Fault::of(kind, blockRequest ? control->wIndex : 0);
    case emulator::FaultArgument::command:
        return Fault::of(kind, request ? request->command : QVE_ReadFirmwareVersion);
    case emulator::FaultArgument::version:
        return Fault::returnVersion(apptest::oldFirmware());
    case emulator::FaultArgument::none:
        break;
    }
    return Fault::of(kind);
}

class SweepTest : public apptest::UpdaterFixture {
protected:
    // One update with `event` at `point`; without an event, a clean one. What it saw.
    SweepRun runCase(const SweepPoint& point, const SweepEvent* event) {
        point_ = &point;
        event_ = event;
        observer = &watch_;
        device_ = driver().plugNew(apptest::deviceWith(
            0x7700,
            apptest::oldFirmware(point.arrangement == Arrangement::otherLetter ? 'B' : 'A')));
        arrange(point.arrangement);
        SweepRun run;
        run.device.id = device_;
        runUpdater([&] {
            actAsThePerson(run);
            // What the updater does from here on, as the fixture ends it, is no point of the case.
            over_ = true;
        });
        driver().setRequestHook(nullptr);
        run.exitStatus = exitStatus;
        run.history = historyRecords();
        run.struck = struck_;
        run.struckAfterOutcome = struckAfterOutcome_;
        run.quitAsked = quitAsked_;
        run.faultArmed = faultArmed_;
        std::lock_guard lock(mutex_);
        run.requests = requests_;
        run.departed = departed_;
        return run;
    }

private:
    void arrange(Arrangement arrangement) {
        faultArmed_ = arrangement != Arrangement::none && arrangement != Arrangement::otherLetter &&
                      arrangement != Arrangement::slowReturn;
        switch (arrangement) {
        case Arrangement::none:
        case Arrangement::otherLetter:
            break;
        case Arrangement::writeFailsAtBlock5:
            driver().arm(device_, Fault::failWrite(5));
            break;
        case Arrangement::deviceStays:
            driver().arm(device_, Fault::stayAfterReplug());
            break;
        case Arrangement::deviceStaysAway:
            driver().arm(device_, Fault::stayAwayAfterReplug());
            break;
        case Arrangement::returnsOldVersion:
            driver().arm(device_, Fault::returnVersion(apptest::oldFirmware()));
            break;
        case Arrangement::slowReturn:
            driver().setReplugDelay(kSlowReturn);
            break;
        }
    }

    // The person at the desk: starts the update, then does what the window asks (unplugs the
    // device when a message says so, re-plugs one that does not leave by itself, answers an OK
    // prompt once it could be read) until the updater is idle again or has quit, or the case's
    // limit has passed. The event strikes at its point, from whichever thread reaches it.
    void actAsThePerson(SweepRun& run) {
        const char letter = point_->arrangement == Arrangement::otherLetter ? 'B' : 'A';
        const std::string connected =
            std::string("RK-7700 - version 1.00(k") + letter + ") connected";
        ASSERT_TRUE(waitForStatus(connected)) << status();
        driver().setRequestHook([this](const DriverRequest& request) { requestSent(request); });
        run.started = Clock::now();
        ASSERT_EQ(press(kFlashButton), noErr);
        const auto limit = run.started + kCaseLimitUnscaled + scaled(kCaseLimitScaled);
        Standing dropOff;
        Standing prompt;
        Standing stillAsked;
        bool unplugged = false;
        bool replugged = false;
        while (Clock::now() < limit) {
            // The loop's end first: a quit is noted before it is asked, so a loop that ended of it
            // is read with the quit.
            const bool ended = loopEnded;
            if (ended ? quitAsked_.load()
                      : !quitAsked_ && watch_.outcomeReported() && updater->isIdle()) {
                run.endedByItself = true;
                break;
            }
            if (ended)
                break;
            const std::string shown = status();
            if (!point_->text.empty() && shown == point_->text)
                strike(std::nullopt);
            if (!quitAsked_) {
                const bool plugged = driver().status(device_)->plugged;
                const bool asksToUnplug =
                    std::find(std::begin(kAskToUnplug), std::end(kAskToUnplug), shown) !=
                    std::end(kAskToUnplug);
                if (!unplugged && plugged && asksToUnplug) {
                    unplug();
                    unplugged = true;
                }
                // Still asked, after a while: then the updater waits for another device, which
                // the person pulls out too.
                if (stillAsked.stood(unplugged && asksToUnplug,
                                     scaled(kMessageReadable + kPersonWaitsForDropOff)))
                    for (const emulator::DeviceStatus& each : driver().devices())
                        driver().unplug(each.id);
                // Only a device asked to re-plug itself can be seen not to.
                if (dropOff.stood(replugSent_ && shown == text::kWaitingForDropOff,
                                  scaled(kPersonWaitsForDropOff)) &&
                    !replugged && plugged) {
                    unplug();
                    driver().plugIn(device_);
                    replugged = true;
                }
                if (prompt.stood(okPromptShown(), scaled(kMessageReadable))) {
                    static_cast<void>(HeadlessFrontEnd::shared().press(*window, kOkButton));
                    prompt.restart();
                }
            }
            const bool pointInSight = !struck_ && (point_->stage || !point_->text.empty());
            std::this_thread::sleep_for(pointInSight ? kPersonLooksForThePoint : kPersonLooks);
        }
        run.ended = Clock::now();
        for (const auto& record : statusRecords())
            if (record.time >= run.started && record.time <= run.ended)
                run.status.push_back({record.time, record.text});
        run.promptWaiting = okPromptShown();
        run.flagHeld = fwUpdaterHolder() == FlagHolder::thisProcess;
        run.device = *driver().status(device_);
        run.holdsImage = driver().installedFirmware(device_) == apptest::shippedBody();
        for (const emulator::DeviceStatus& each : driver().devices())
            if (each.plugged)
                run.plugged.push_back(each);
    }

    // The request hook: the updater's thread, before the driver answers.
    void requestSent(const DriverRequest& request) {
        {
            std::lock_guard lock(mutex_);
            requests_.push_back({Clock::now(), request});
        }
        if (point_->request == request.index)
            strike(request);
        // After the strike, which may keep the device on the bus.
        const bool replug = request.device == device_ && request.request &&
                            request.request->kind() == emulator::RequestKind::replug;
        if (replug && !willStayOnReplug())
            departing();
        if (replug)
            replugSent_ = true;
    }

    [[nodiscard]] bool willStayOnReplug() const {
        const auto state = driver().status(device_);
        return state && std::any_of(state->faults.begin(), state->faults.end(), [](const Fault& f) {
                   return f.kind == FaultKind::stayAfterReplug;
               });
    }

    void reached(SweepStage stage) {
        if (point_->stage == stage)
            strike(std::nullopt);
    }

    // The event, once, at the moment of `request` (nothing at a wait or a message). Acts without
    // waiting for any thread: it may run on the updater's worker, which holds its device lock.
    void strike(const std::optional<DriverRequest>& request) {
        if (event_ == nullptr || over_ || struck_.exchange(true))
            return;
        struckAfterOutcome_ = watch_.outcomeReported();
        switch (event_->kind) {
        case EventKind::unplug:
            unplug();
            break;
        case EventKind::unplugAndBack:
            unplug();
            driver().plugIn(device_);
            break;
        case EventKind::anotherDevice:
            driver().plugNew(apptest::deviceWith(0x7700, imageFirmware()));
            break;
        case EventKind::driverRestart:
            departing();
            driver().restart();
            break;
        case EventKind::windowClose:
            quitAsked_ = true;
            static_cast<void>(HeadlessFrontEnd::shared().close(*window));
            break;
        case EventKind::quitSignal:
            quitAsked_ = true;
            QuitSignal::shared().raise();
            break;
        case EventKind::fault:
            faultArmed_ = true;
            driver().arm(device_, faultAt(event_->fault, request));
            break;
        }
    }

    void unplug() {
        departing();
        driver().unplug(device_);
    }

    // The updated device leaves the bus now, unless it has already.
    void departing() {
        std::lock_guard lock(mutex_);
        if (!departed_ && driver().status(device_)->plugged)
            departed_ = Clock::now();
    }

    const SweepPoint* point_ = nullptr;
    const SweepEvent* event_ = nullptr;
    DeviceId device_ = 0;
    StageWatch watch_{[this](SweepStage stage) { reached(stage); }};
    std::atomic<bool> struck_{false};
    std::atomic<bool> struckAfterOutcome_{false};
    std::atomic<bool> over_{false};
    std::atomic<bool> quitAsked_{false};
    std::atomic<bool> faultArmed_{false};
    std::atomic<bool> replugSent_{false};
    mutable std::mutex mutex_;
    std::vector<SweepRun::Request> requests_;
    std::optional<Clock::time_point> departed_;
};

// The failure of a case: what struck where, what was violated, and the story the status told.
std::string describeFailure(const SweepCase& each, const SweepRun& run,
                            const std::vector<std::string>& violations) {
    std::ostringstream out;
    out << "point " << sweepPoints()[each.point].name << ", event "
        << sweepEvents()[each.event].name << (run.struck ? "" : " (never struck)") << ":\n";
    for (const std::string& violation : violations)
        out << "  " << violation << "\n";
    out << "status history:\n";
    for (const SweepRun::Text& text : run.status) {
        std::string shown = text.text;
        for (std::size_t at; (at = shown.find_first_of("\r\n")) != std::string::npos;)
            shown.replace(at, 1, shown[at] == '\r' ? "\\r" : "\\n");
        out << "  +" << std::chrono::duration<double, std::milli>(text.time - run.started).count()
            << " ms  " << shown << "\n";
    }
    if (!run.history.empty())
        out << "history: " << toJson(run.history.back()).dump() << "\n";
    out << "alone: RK_TIME_SCALE=" << platform::timeScale()
        << " sweep_test --gtest_filter='Sweep/SweepCaseTest.Case/" << each.name << "'\n";
    return out.str();
}

// One line per case in RK_SWEEP_RESULTS, when it is set.
// `broken`: the case itself failed (its device was never identified, say), so that it checked
// nothing.
void recordResult(const SweepCase& each, const SweepRun& run,
                  const std::vector<std::string>& violations, bool broken) {
    const char* path = std::getenv("RK_SWEEP_RESULTS");
    if (path == nullptr)
        return;
    const SweepPoint& point = sweepPoints()[each.point];
    const nlohmann::json line{
        {"point", point.name},  {"phase", point.phase}, {"event", sweepEvents()[each.event].name},
        {"struck", run.struck}, {"broken", broken},     {"violations", violations}};
    std::ofstream(path, std::ios::app) << line.dump() << "\n";
}

class SweepCaseTest : public SweepTest, public ::testing::WithParamInterface<SweepCase> {};

TEST_P(SweepCaseTest, Case) {
    const SweepCase& each = GetParam();
    const SweepRun run = runCase(sweepPoints()[each.point], &sweepEvents()[each.event]);
    const std::vector<std::string> violations = violatedInvariants(run);
    recordResult(each, run, violations, HasFailure());
    if (!violations.empty())
        ADD_FAILURE() << describeFailure(each, run, violations);
}

INSTANTIATE_TEST_SUITE_P(Sweep, SweepCaseTest, ::testing::ValuesIn(sweepCases()),
                         test_support::CaseName());

// The points name the requests of a clean update as it sends them, and a clean update keeps
// every invariant.
TEST_F(SweepTest, ACleanUpdateSendsTheRequestsOfThePointsAndKeepsEveryInvariant) {
    const SweepRun run = runCase(sweepPoints().front(), nullptr);
    EXPECT_EQ(violatedInvariants(run), std::vector<std::string>{});
    ASSERT_GE(run.requests.size(), kReplugRequest + 1 + kReturnedRequests);
    const auto kindAt = [&](std::uint64_t index) {
        const auto& request = run.requests[index].request;
        return request.request ? request.request->kind() : emulator::RequestKind::other;
    };
    EXPECT_EQ(run.requests[0].request.command, QVE_PrepareFirmwareUpdate);
    for (std::uint64_t block = 0; block < kBlockCount; ++block) {
        SCOPED_TRACE(block);
        EXPECT_EQ(kindAt(1 + 2 * block), emulator::RequestKind::writeBlock);
        EXPECT_EQ(kindAt(2 + 2 * block), emulator::RequestKind::readBlock);
        EXPECT_EQ(kindAt(kFirstVerifyRequest + block), emulator::RequestKind::readBlock);
        EXPECT_EQ(run.requests[kFirstVerifyRequest + block].request.request->wIndex, block);
    }
    EXPECT_EQ(kindAt(kCommitRequest), emulator::RequestKind::commit);
    EXPECT_EQ(kindAt(kReplugRequest), emulator::RequestKind::replug);
    for (std::uint64_t index = kReplugRequest + 1; index < run.requests.size(); ++index)
        EXPECT_NE(run.requests[index].request.command, QVE_UsbRequest)
            << "the returned device is only prepared and identified";
}

} // namespace
} // namespace sweep
