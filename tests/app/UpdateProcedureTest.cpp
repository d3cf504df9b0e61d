// The update procedure: the whole successful update, and each way it fails, driven by the
// emulator's faults. In every failure the device keeps running its old firmware.

#include "UpdaterFixture.h"
#include "app/FWProgress.h"
#include "tests/app/sweep/StageWatch.h"
#include "tests/support/CaseName.h"

namespace apptest {
namespace {

using emulator::Fault;
using emulator::RequestKind;

constexpr const char* kConnected = "RK-7700 - version 1.00(kA) connected";
constexpr const char* kConnectedNew = "RK-7700 - version 1.01(kA) connected";
constexpr const char* kSuccess = "Update to version 1.01 successful. Unplug the device now.";
constexpr const char* kUpdateFailed = "Update failed. Unplug the device now.";
constexpr const char* kResetFailed = "Reset device failed.\r\nUnplug the device and retry.";
constexpr const char* kCancelled = "Update cancelled. The device keeps its firmware 1.00 (kA).";
// Every message stays on screen at least this long.
const auto kReadable = scaled(2s);

// The moment of the procedure at which the person does something: when the status first shows
// `status` (and the progress bar has reached `progress`). The moments stand long enough for a
// person who looks every few milliseconds; the briefest ones are stages instead.
struct Moment {
    const char* status;
    int progress;
};

class UpdateProcedure : public UpdaterFixture {
protected:
    [[nodiscard]] bool reached(const Moment& moment) const {
        // The status last: the progress only rises within a step, so that both hold together.
        return control(kProgressBar).value >= moment.progress && status() == moment.status;
    }

    // Plugs in an RK-7700 running 1.00, waits until it is identified and starts the update.
    void startUpdate(emulator::DeviceId device) {
        ASSERT_TRUE(waitForStatus(kConnected)) << status();
        driver().clearRequestLog(device);
        ASSERT_EQ(press(kFlashButton), noErr);
    }

    // The device as it was: nothing committed, still running 1.00.
    static void expectOldFirmware(emulator::DeviceId device, char letter = 'A') {
        EXPECT_EQ(driver().installedFirmware(device),
                  emulator::synthesizeBody(oldFirmware(letter)));
        EXPECT_EQ(running(device), "1.00");
    }

    // After the device has been unplugged the procedure ends: the status tells that no device
    // is there, button 10 enabled, the flag set.
    void unplugAndExpectEnd(emulator::DeviceId device) {
        driver().unplug(device);
        expectEndWith(kNoDevice);
    }

    void expectEndWith(const std::string& endStatus) {
        EXPECT_TRUE(eventually([&] { return updater->isIdle() && control(kButton10).enabled; }));
        EXPECT_EQ(status(), endStatus) << "the status shows the state that holds, never blank";
        EXPECT_EQ(fwUpdaterHolder(), FlagHolder::thisProcess);
    }

    // How long `text` stood before the next text replaced it; zero when it never showed, up to
    // now while it still shows.
    [[nodiscard]] Clock::duration shownFor(const std::string& text) const {
        const auto records = statusRecords();
        for (auto at = records.begin(); at != records.end(); ++at)
            if (at->text == text)
                return (at + 1 == records.end() ? Clock::now() : (at + 1)->time) - at->time;
        return Clock::duration::zero();
    }

    // Waits for the OK prompt `text`, checks that it keeps its text, and answers it.
    void answerPrompt(const std::string& text) {
        ASSERT_TRUE(waitForStatus(text, 30s)) << status();
        EXPECT_TRUE(eventually([&] { return okPromptShown(); }));
        ASSERT_TRUE(redrawnPastReadable(text));
        EXPECT_EQ(status(), text);
        ASSERT_EQ(press(kOkButton), noErr);
    }

    // Succeeds once the updater's redraw timer, which ticks while an update is under way, has
    // ticked twice after `text` had stood for kReadable: whatever would end a message by then
    // has had its moment, so a text that still stands stays for a reason.
    [[nodiscard]] ::testing::AssertionResult redrawnPastReadable(const std::string& text) const {
        // The window records a text just after it shows it.
        if (!eventually([&] { return shownAt(text) != Clock::time_point::max(); }))
            return ::testing::AssertionFailure() << "\"" << text << "\" was never shown";
        const Clock::time_point shown = shownAt(text);
        const Clock::time_point readable = shown + kReadable;
        auto redrawn = eventually([&] {
            const auto times = HeadlessFrontEnd::shared().redraws(*window);
            return std::count_if(times.begin(), times.end(),
                                 [&](Clock::time_point at) { return at > readable; }) >= 2;
        });
        if (!redrawn)
            redrawn << " waiting for two redraws after \"" << text << "\" had been readable";
        return redrawn;
    }

    // The first status text that holds `part`; empty when none did.
    [[nodiscard]] std::string firstStatusWith(const std::string& part) const {
        for (const std::string& text : statusHistory())
            if (text.find(part) != std::string::npos)
                return text;
        return {};
    }

    // When `text` was first shown; the end of time when it never was.
    [[nodiscard]] Clock::time_point shownAt(const std::string& text) const {
        for (const auto& record : statusRecords())
            if (record.text == text)
                return record.time;
        return Clock::time_point::max();
    }
};

TEST_F(UpdateProcedure, WritesVerifiesCommitsAndConfirmsTheNewVersion) {
    const emulator::DeviceId device = driver().plugNew(deviceWith());
    runUpdater([&] {
        startUpdate(device);
        EXPECT_FALSE(updater->isIdle()) << "the update is under way once it is accepted";
        EXPECT_TRUE(eventually([&] {
            return !control(kButton10).enabled && !control(kFlashButton).enabled;
        })) << "the first step of the update disables the window's buttons: a press does nothing";
        EXPECT_EQ(sendCommand("flsh"), noErr);
        EXPECT_EQ(sendCommand("exit"), noErr);
        const std::string success = kSuccess;
        ASSERT_TRUE(waitForStatus(success, 30s)) << status();
        EXPECT_FALSE(control(kButton10).enabled);
        EXPECT_FALSE(control(kFlashButton).enabled) << "the returned device does not enable it";
        // The message stays until the device is unplugged.
        ASSERT_TRUE(redrawnPastReadable(success));
        EXPECT_EQ(status(), success);
        EXPECT_EQ(running(device), "1.01");
        EXPECT_EQ(driver().installedFirmware(device), shippedBody());
        // The wait for the device is told only while it is away, which may be too short a time.
        EXPECT_TRUE(
            containsInOrder(statusHistory(), {std::string(kConnected) + " - writing",
                                              std::string(kConnected) + " - verifying",
                                              std::string(kConnected) + " - commit",
                                              "Unplug the device now", kConnectedNew, success}));
        // The redraw timer shows the worker's changes while the procedure runs, which it does
        // until the device has gone.
        EXPECT_TRUE(eventually([&] {
            return !HeadlessFrontEnd::shared().redraws(*window).empty();
        })) << "no redraw while the procedure ran";
        unplugAndExpectEnd(device);
    });
    // One procedure: every block written once, the image committed once.
    EXPECT_EQ(count(device, RequestKind::writeBlock), 112U);
    EXPECT_EQ(count(device, RequestKind::commit), 1U);
    // One record of it in the history, every phase timed.
    const auto records = historyRecords();
    ASSERT_EQ(records.size(), 1U);
    const FWUpdateRecord& record = records.front();
    EXPECT_EQ(record.outcome, FWUpdateOutcome::confirmed);
    EXPECT_EQ(record.model, "RK-7700");
    EXPECT_EQ(record.firmwareBefore, "1.00 (kA)");
    EXPECT_EQ(record.image, "1.01 (kA)");
    EXPECT_EQ(record.firmwareAfter, "1.01 (kA)");
    EXPECT_EQ(record.description, "");
    for (const auto& phase : record.phases)
        EXPECT_TRUE(phase.has_value()) << "a phase went untimed";
    EXPECT_GE(*record.phases[static_cast<std::size_t>(FWUpdatePhase::commit)], scaled(4s))
        << "the commit's ticks are its own";
}

struct FlashFault {
    const char* name;
    Fault fault;
    const char* description; // shown before the failure message
    std::size_t writes;      // blocks written
    std::size_t reads;       // read-backs and verification reads

    friend void PrintTo(const FlashFault& flashFault, std::ostream* out) {
        *out << flashFault.name;
    }
};

class FlashFaultTest : public UpdateProcedure, public ::testing::WithParamInterface<FlashFault> {};

TEST_P(FlashFaultTest, FailsWithoutCommittingAndTellsWhatFailed) {
    const FlashFault& param = GetParam();
    const emulator::DeviceId device = driver().plugNew(deviceWith());
    driver().arm(device, param.fault);
    runUpdater([&] {
        startUpdate(device);
        ASSERT_TRUE(waitForStatus(kFlashFailed, 20s)) << status();
        // The description stood on its own for a readable moment, right before the message.
        const std::vector<std::string> history = statusHistory();
        const auto message = std::find(history.begin(), history.end(), kFlashFailed);
        ASSERT_NE(message, history.begin());
        EXPECT_EQ(*(message - 1), param.description);
        EXPECT_GE(shownAt(kFlashFailed) - shownAt(param.description), kReadable);
        EXPECT_EQ(control(kProgressBar).value, 0);
        // It waits for the device to go.
        ASSERT_TRUE(redrawnPastReadable(kFlashFailed));
        EXPECT_EQ(status(), kFlashFailed);
        expectOldFirmware(device);
        unplugAndExpectEnd(device);
    });
    EXPECT_EQ(blocks(device, RequestKind::writeBlock).size(), param.writes);
    EXPECT_EQ(blocks(device, RequestKind::readBlock).size(), param.reads);
    EXPECT_EQ(count(device, RequestKind::commit), 0U);
    // The history keeps the first failure on one line, and no phase past it.
    const auto records = historyRecords();
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].outcome, FWUpdateOutcome::failed);
    KWString oneLine(param.description);
    oneLine.replace("\r\n", " ");
    EXPECT_EQ(records[0].description, static_cast<const char*>(oneLine));
    EXPECT_FALSE(records[0].phases[static_cast<std::size_t>(FWUpdatePhase::commit)]);
    EXPECT_EQ(records[0].firmwareAfter, "");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FlashFaultTest,
    ::testing::Values(
        FlashFault{"PreparationRefused", Fault::refusePrepare(),
                   "The device is in use and cannot be updated.\r\nClose all other applications "
                   "and retry the firmware update.",
                   0, 0},
        // Blocks 0 to 4 written and read back; the write of block 5 fails and ends the writing.
        FlashFault{"WriteFailsAtBlock5", Fault::failWrite(5), "Write failed at address 0x0280.", 5,
                   5},
        // The remaining blocks are still written and read back; no verification follows.
        FlashFault{"ReadBackDiffersAtBlock5", Fault::corruptReadback(5),
                   "Verify failed at address 0x0280.", 112, 112},
        // The verification stops at the first differing byte: block 2, byte 3.
        FlashFault{"VerificationDiffersAtByte3OfBlock2", Fault::corruptVerify(2, 3),
                   "Verify failed at address 0x0103.", 112, 115},
        // Every read of block 5 fails; the writing goes on, and the first failure is named.
        FlashFault{"ReadBackFailsAtBlock5", Fault::failRead(5), "Read failed at address 0x0280.",
                   112, 111}),
    test_support::CaseName());

TEST_F(UpdateProcedure, RefusesAnImageForAnotherLetterAfterAnOKPromptAndSendsNothing) {
    const emulator::DeviceId device = driver().plugNew(deviceWith(0x7700, oldFirmware('B')));
    runUpdater([&] {
        ASSERT_TRUE(waitForStatus("RK-7700 - version 1.00(kB) connected"));
        // An OK pressed before the prompt does not answer it.
        EXPECT_EQ(sendCommand("pbok"), noErr);
        driver().clearRequestLog(device);
        ASSERT_EQ(press(kFlashButton), noErr);
        const std::string notSuitable =
            "This update is not suitable for your device.\nPlease contact your manufacturer.";
        ASSERT_TRUE(waitForStatus(notSuitable));
        EXPECT_TRUE(eventually([&] { return okPromptShown(); }));
        ASSERT_TRUE(redrawnPastReadable(notSuitable));
        EXPECT_EQ(status(), notSuitable);
        ASSERT_EQ(press(kOkButton), noErr);
        ASSERT_TRUE(waitForStatus(kFlashFailed));
        EXPECT_FALSE(control(kOkButton).visible);
        EXPECT_TRUE(control(kFlashButton).visible);
        EXPECT_TRUE(driver().requestLog(device).empty());
        expectOldFirmware(device, 'B');
        unplugAndExpectEnd(device);
    });
    const auto records = historyRecords();
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].outcome, FWUpdateOutcome::notSuitable);
    EXPECT_EQ(records[0].firmwareBefore, "1.00 (kB)");
}

TEST_F(UpdateProcedure, ClosingTheWindowDuringAnOKPromptAnswersItAndQuits) {
    driver().plugNew(deviceWith(0x7700, oldFirmware('B')));
    runUpdater([&] {
        ASSERT_TRUE(waitForStatus("RK-7700 - version 1.00(kB) connected"));
        ASSERT_EQ(press(kFlashButton), noErr);
        ASSERT_TRUE(eventually([&] { return control(kOkButton).visible; }));
        EXPECT_EQ(closeWindow(), noErr);
        // Both messages stay readable, then the program quits.
        EXPECT_TRUE(waitForEnd());
    });
    // Nothing was written and the device stayed: the line ends on it, never on its absence.
    EXPECT_TRUE(
        containsInOrder(statusHistory(), {kFlashFailed, "RK-7700 - version 1.00(kB) connected"}));
    EXPECT_GE(shownFor(kFlashFailed), kReadable);
    const std::vector<std::string> history = statusHistory();
    EXPECT_EQ(std::count(history.begin(), history.end(), std::string(kNoDevice)), 1)
        << "only the start, before the device was found, says it is missing";
    EXPECT_EQ(historyRecords().at(0).outcome, FWUpdateOutcome::notSuitable);
}

TEST_F(UpdateProcedure, ReportsAResetFailureWhenTheDeviceDoesNotComeBack) {
    const emulator::DeviceId device = driver().plugNew(deviceWith());
    driver().arm(device, Fault::stayAwayAfterReplug());
    runUpdater([&] {
        startUpdate(device);
        answerPrompt(kResetFailed);
        EXPECT_GE(shownAt(kResetFailed) - shownAt("wait for device attaching..."), scaled(1700ms));
        EXPECT_EQ(running(device), "1.00");
        expectEndWith(kNoDevice);
    });
}

TEST_F(UpdateProcedure, ReportsAFailedUpdateWhenTheDeviceReturnsWithAnotherVersion) {
    const emulator::DeviceId device = driver().plugNew(deviceWith());
    driver().arm(device, Fault::returnVersion(oldFirmware()));
    runUpdater([&] {
        startUpdate(device);
        ASSERT_TRUE(waitForStatus(kUpdateFailed, 30s)) << status();
        EXPECT_EQ(running(device), "1.00");
        unplugAndExpectEnd(device);
    });
}

TEST_F(UpdateProcedure, IgnoresFlashAndExitWhileAnUpdateRunsAndDropsASecondFlash) {
    const emulator::DeviceId device = driver().plugNew(deviceWith());
    // The write of block 0 fails: the procedure then waits for the device to be unplugged.
    driver().arm(device, Fault::failWrite(0));
    runUpdater([&] {
        ASSERT_TRUE(waitForStatus(kConnected));
        driver().clearRequestLog(device);
        // Accepted at once, the first update makes the second 'flsh' find it under way.
        const std::optional<OSStatus> sent = onMain([&] {
            const OSStatus first =
                platform::toolbox::sendCommand(*window, HICommand{0, fourCharCode("flsh"), {0, 0}});
            const OSStatus second =
                platform::toolbox::sendCommand(*window, HICommand{0, fourCharCode("flsh"), {0, 0}});
            return first == noErr && second == noErr ? noErr : paramErr;
        });
        EXPECT_EQ(sent, noErr);
        ASSERT_TRUE(waitForStatus(kFlashFailed, 30s)) << status();
        EXPECT_EQ(sendCommand("flsh"), noErr);
        EXPECT_EQ(sendCommand("exit"), noErr);
        ASSERT_TRUE(redrawnPastReadable(kFlashFailed));
        EXPECT_FALSE(loopEnded);
        EXPECT_EQ(status(), kFlashFailed);
        EXPECT_EQ(commandCount(device, 33), 1U);
        unplugAndExpectEnd(device);
    });
    EXPECT_EQ(count(device, RequestKind::writeBlock), 1U);
}

const std::string kWriting = std::string(kConnected) + " - writing";
const std::string kVerifying = std::string(kConnected) + " - verifying";

// A close during the verification is the person's choice, not a failure of the device: the
// update is cancelled with nothing committed, and the device that stays plugged is never called
// gone nor its blocks failed.
TEST_F(UpdateProcedure, ClosingTheWindowDuringVerificationCancelsWithoutAFalseWord) {
    const emulator::DeviceId device = driver().plugNew(deviceWith());
    runUpdater([&] {
        startUpdate(device);
        ASSERT_TRUE(eventually(
            [&] {
                return reached({kVerifying.c_str(), 120});
            },
            20s))
            << status();
        EXPECT_EQ(closeWindow(), noErr);
        EXPECT_TRUE(waitForEnd(3 * kReadable + 10s)) << "the updater is stuck at " << status();
    });
    EXPECT_EQ(exitStatus, 0);
    const std::vector<std::string> history = statusHistory();
    EXPECT_TRUE(containsInOrder(history, {kVerifying, kCancelled, kConnected}));
    EXPECT_EQ(std::count(history.begin(), history.end(), std::string(kNoDevice)), 1)
        << "only the start says no device is there";
    EXPECT_EQ(firstStatusWith(" failed "), "");
    EXPECT_EQ(count(device, RequestKind::commit), 0U);
    expectOldFirmware(device);
    const auto records = historyRecords();
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].description, kCancelled);
}

const std::string kCommitting = std::string(kConnected) + " - commit";

struct UnplugCase {
    const char* name;
    Moment moment;
    const char* description; // the failure description before the message: a part of it
    const char* message;     // the outcome the person reads
    FWUpdateOutcome outcome; // as the history records it
    bool committed;          // the device holds the new image afterwards
    bool plugBack = false;   // the person plugs the device straight back in
    // When set, the person unplugs the device as the update enters this stage, before the
    // procedure goes on, instead of at `moment`.
    std::optional<FWUpdateStage> stage = std::nullopt;

    friend void PrintTo(const UnplugCase& c, std::ostream* out) { *out << c.name; }
};

class UnplugTest : public UpdateProcedure, public ::testing::WithParamInterface<UnplugCase> {};

// Whatever the moment, the person reads a true outcome for at least kReadable, and the status
// ends telling that no device is there.
TEST_P(UnplugTest, EndsInAReadableTrueOutcome) {
    const UnplugCase& param = GetParam();
    std::atomic<std::size_t> unpluggedAt{0};
    std::atomic<bool> unplugged{false};
    const emulator::DeviceId device = driver().plugNew(deviceWith());
    const auto unplug = [&] {
        unpluggedAt = statusRecords().size();
        driver().unplug(device);
        if (param.plugBack)
            driver().plugIn(device);
        unplugged = true;
    };
    sweep::StageWatch watch([&](FWUpdateStage stage) {
        if (stage == param.stage && !unplugged)
            unplug();
    });
    observer = &watch;
    runUpdater([&] {
        startUpdate(device);
        if (param.stage) {
            ASSERT_TRUE(eventually([&] { return unplugged.load(); }, 30s))
                << "waiting for the update to reach its stage " << stageName(*param.stage);
        } else {
            ASSERT_TRUE(eventually([&] { return reached(param.moment); }, 30s)) << status();
            unplug();
        }
        const bool prompt = std::string(param.message) == kResetFailed;
        if (prompt)
            answerPrompt(kResetFailed);
        else
            ASSERT_TRUE(waitForStatus(param.message, 30s)) << status();
        driver().unplug(device);
        expectEndWith(kNoDevice);
        if (!prompt) {
            EXPECT_GE(shownFor(param.message), kReadable) << param.message;
        }
    });
    if (!param.plugBack) {
        // Once the updater has told that the device left, nothing calls one connected: the
        // device never came back.
        const std::vector<std::string> texts = statusHistory();
        const auto told = std::find(texts.begin() + static_cast<std::ptrdiff_t>(unpluggedAt),
                                    texts.end(), std::string(kNoDevice));
        ASSERT_NE(told, texts.end());
        EXPECT_EQ(std::find_if(told, texts.end(),
                               [](const std::string& text) {
                                   return text.find(" connected") != std::string::npos;
                               }),
                  texts.end())
            << ::testing::PrintToString(texts);
    }
    if (param.description) {
        const std::string description = firstStatusWith(param.description);
        ASSERT_FALSE(description.empty()) << "no description with " << param.description;
        EXPECT_GE(shownFor(description), kReadable);
    }
    EXPECT_EQ(driver().installedFirmware(device) == shippedBody(), param.committed);
    const auto records = historyRecords();
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].outcome, param.outcome);
}

INSTANTIATE_TEST_SUITE_P(
    Phases, UnplugTest,
    ::testing::Values(
        // The write or its read-back fails, whichever comes first.
        UnplugCase{"Writing",
                   {kWriting.c_str(), 3},
                   " failed at address 0x",
                   kFlashFailed,
                   FWUpdateOutcome::failed,
                   false},
        UnplugCase{"Verifying",
                   {kVerifying.c_str(), 115},
                   "Verify failed at address 0x",
                   kFlashFailed,
                   FWUpdateOutcome::failed,
                   false},
        // The commit was sent: the device holds the image, but its restart cannot be seen.
        UnplugCase{"Commit",
                   {kCommitting.c_str(), 230},
                   nullptr,
                   kResetFailed,
                   FWUpdateOutcome::notReturned,
                   true},
        // The device restarted on the image it was given: that is confirmed.
        UnplugCase{"CommitAndPluggedBack",
                   {kCommitting.c_str(), 230},
                   nullptr,
                   kSuccess,
                   FWUpdateOutcome::confirmed,
                   true,
                   true},
        UnplugCase{"ReplugWait",
                   {"wait for device attaching...", 0},
                   nullptr,
                   kResetFailed,
                   FWUpdateOutcome::notReturned,
                   true,
                   false,
                   FWUpdateStage::awaitingReturn},
        // The device came back (and the procedure saw it) but went before its version was read:
        // nothing tells what it runs, so it is not called the wrong version.
        UnplugCase{"BeforeTheConfirmation",
                   {kConnectedNew, 0},
                   nullptr,
                   kResetFailed,
                   FWUpdateOutcome::notReturned,
                   true,
                   false,
                   FWUpdateStage::confirming}),
    test_support::CaseName());

struct ReturnCase {
    const char* name;
    bool updatedReturns; // the updated device comes back after its re-plug
    const char* message; // what the person reads at the end
    FWUpdateOutcome outcome;

    friend void PrintTo(const ReturnCase& c, std::ostream* out) { *out << c.name; }
};

class ReturnTest : public UpdateProcedure, public ::testing::WithParamInterface<ReturnCase> {};

// While the updated device is away after its re-plug, another RK-7700 on the image's version
// attaches: it is never taken for the updated one, which alone is confirmed, by its serial number.
TEST_P(ReturnTest, OnlyTheDeviceThatLeftIsConfirmed) {
    const ReturnCase& param = GetParam();
    const emulator::DeviceId device = driver().plugNew(deviceWith());
    if (!param.updatedReturns)
        driver().arm(device, Fault::stayAwayAfterReplug());
    // The other device attaches as the updater begins to wait for the updated one.
    std::atomic<emulator::DeviceId> other{0};
    sweep::StageWatch watch([&](FWUpdateStage stage) {
        if (stage == FWUpdateStage::awaitingReturn && other == 0)
            other = driver().plugNew(deviceWith(0x7700, {1, 1, 4, 'A', "1.01"}));
    });
    observer = &watch;
    runUpdater([&] {
        startUpdate(device);
        ASSERT_TRUE(eventually([&] { return other != 0; }, 30s))
            << "waiting for the update to wait for the device's return";
        if (param.updatedReturns)
            ASSERT_TRUE(waitForStatus(param.message, 30s)) << status();
        else
            answerPrompt(param.message);
        if (!param.updatedReturns) {
            EXPECT_TRUE(waitForStatus(kConnectedNew)) << "the other device is shown at the end";
        }
        driver().unplug(device);
        driver().unplug(other);
    });
    EXPECT_EQ(firstStatusWith("successful") != "", param.updatedReturns);
    EXPECT_EQ(count(other, RequestKind::writeBlock) + count(other, RequestKind::commit), 0U)
        << "the other device was written to";
    const auto records = historyRecords();
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].outcome, param.outcome);
    EXPECT_EQ(records[0].serial, driver().status(device)->serialNumber);
    EXPECT_EQ(records[0].port, driver().status(device)->port);
    EXPECT_EQ(records[0].firmwareAfter, param.updatedReturns ? "1.01 (kA)" : "");
}

INSTANTIATE_TEST_SUITE_P(Identity, ReturnTest,
                         ::testing::Values(ReturnCase{"UpdatedDeviceReturns", true, kSuccess,
                                                      FWUpdateOutcome::confirmed},
                                           ReturnCase{"UpdatedDeviceStaysAway", false, kResetFailed,
                                                      FWUpdateOutcome::notReturned}),
                         test_support::CaseName());

TEST_F(UpdateProcedure, NamesTheBlockWhereReadingFirstFailedWhenTheDeviceVanishesInVerification) {
    const emulator::DeviceId device = driver().plugNew(deviceWith());
    runUpdater([&] {
        startUpdate(device);
        ASSERT_TRUE(eventually([&] { return reached({kVerifying.c_str(), 130}); }, 30s));
        driver().unplug(device);
        ASSERT_TRUE(waitForStatus(kFlashFailed, 30s)) << status();
    });
    // The 112 read-backs, then the verification reads that were answered before the unplug.
    const std::size_t verified = blocks(device, RequestKind::readBlock).size() - 112;
    char expected[48];
    std::snprintf(expected, sizeof expected, "Verify failed at address 0x%04X.",
                  static_cast<unsigned>(verified * 128));
    EXPECT_TRUE(containsInOrder(statusHistory(), {expected, kFlashFailed}))
        << "the first failure is the cause, not the last block";
}

// One token per step that reached the device: the preparation and every control request.
std::vector<std::string> updateSteps(emulator::DeviceId device) {
    std::vector<std::string> steps;
    for (const auto& entry : emulator::inProcessDriver().requestLog(device)) {
        if (entry.command == 33)
            steps.emplace_back("prepare");
        if (!entry.request)
            continue;
        const emulator::ControlRequest& r = *entry.request;
        char step[64];
        std::snprintf(step, sizeof step, "%02X %02X req %02X value %u index %u length %u",
                      r.direction, r.level, r.bRequest, r.wValue, r.wIndex, r.length);
        steps.emplace_back(step);
    }
    return steps;
}

TEST_F(UpdateProcedure, SendsAWholeUpdateAsPrepareWriteAndReadPairsReadsCommitAndReplug) {
    const emulator::DeviceId device = driver().plugNew(deviceWith());
    runUpdater([&] {
        startUpdate(device);
        ASSERT_TRUE(waitForStatus(kSuccess, 30s)) << status();
    });
    std::vector<std::string> expected{"prepare"};
    char step[64];
    for (unsigned block = 0; block < 112; ++block)
        for (const unsigned direction : {0x00U, 0x80U}) {
            std::snprintf(step, sizeof step, "%02X 40 req 55 value 0 index %u length 128",
                          direction, block);
            expected.emplace_back(step);
        }
    for (unsigned block = 0; block < 112; ++block) {
        std::snprintf(step, sizeof step, "80 40 req 55 value 0 index %u length 128", block);
        expected.emplace_back(step);
    }
    expected.emplace_back("00 00 req 0B value 0 index 1 length 0");
    expected.emplace_back("00 40 req 52 value 0 index 0 length 0");
    const std::vector<std::string> steps = updateSteps(device);
    ASSERT_GT(steps.size(), expected.size());
    EXPECT_EQ(std::vector(steps.begin(), steps.begin() + expected.size()), expected);
    // The returned device is prepared again before its version is read.
    EXPECT_EQ(steps[expected.size()], "prepare");
}

TEST_F(UpdateProcedure, RunsTheProgressBarOverWritingVerifyingAndCommitting) {
    const emulator::DeviceId device = driver().plugNew(deviceWith());
    runUpdater([&] {
        startUpdate(device);
        ASSERT_TRUE(waitForStatus(kSuccess, 30s)) << status();
    });
    // Positions once the range is the procedure's, each change once.
    std::vector<int> positions;
    const platform::toolbox::Control& bar = *window->findControl(kProgressBar);
    for (const auto& record : HeadlessFrontEnd::shared().valueHistory(bar)) {
        if (record.maximum != kProgressEnd)
            continue;
        EXPECT_EQ(record.minimum, 0);
        if (positions.empty() || positions.back() != record.value)
            positions.push_back(record.value);
    }
    // Writing from 0 to the written image, verifying from there to one short of its end; the end
    // of the bar; then committing from one past the verification's end to the end of the bar.
    std::vector<int> expected;
    for (int at = 0; at < kProgressVerified; ++at)
        expected.push_back(at);
    expected.push_back(kProgressEnd);
    for (int at = kFirstCommitTick; at <= kProgressEnd; ++at)
        expected.push_back(at);
    expected.push_back(0);
    EXPECT_EQ(positions, expected);
}

TEST_F(UpdateProcedure, APromptKeepsItsTextWhileADeviceAttachesAndThenShowsIt) {
    const emulator::DeviceId device = driver().plugNew(deviceWith());
    driver().arm(device, Fault::stayAwayAfterReplug());
    runUpdater([&] {
        startUpdate(device);
        ASSERT_TRUE(waitForStatus(kResetFailed, 30s)) << status();
        ASSERT_TRUE(driver().plugIn(device));
        EXPECT_TRUE(eventually([&] { return control(kFlashButton).enabled; }))
            << "the returned device is identified behind the prompt";
        ASSERT_TRUE(redrawnPastReadable(kResetFailed));
        EXPECT_EQ(status(), kResetFailed) << "an attach must not replace a prompt's text";
        EXPECT_TRUE(okPromptShown());
        ASSERT_EQ(press(kOkButton), noErr);
        expectEndWith(kConnectedNew);
        EXPECT_TRUE(control(kFlashButton).visible && control(kFlashButton).enabled);
    });
}

// A device back before the updater has told of the wait for it has ended that wait: no wait is
// told while the returned device is shown.
TEST_F(UpdateProcedure, TellsNoWaitForADeviceThatIsAlreadyBack) {
    const emulator::DeviceId device = driver().plugNew(deviceWith());
    std::atomic<bool> back{false};
    // The updater's worker, slow here: it goes on once the device is back.
    sweep::StageWatch watch([&](FWUpdateStage stage) {
        if (stage == FWUpdateStage::awaitingReturn)
            back = static_cast<bool>(waitForStatus(kConnectedNew));
    });
    observer = &watch;
    runUpdater([&] {
        startUpdate(device);
        ASSERT_TRUE(waitForStatus(kSuccess, 30s)) << status();
        EXPECT_TRUE(back) << "the device was back before the updater went on";
    });
    const std::vector<std::string> texts = statusHistory();
    const auto returned = std::find(texts.begin(), texts.end(), std::string(kConnectedNew));
    EXPECT_EQ(std::find(returned, texts.end(), std::string("wait for device attaching...")),
              texts.end())
        << ::testing::PrintToString(texts);
}

TEST_F(UpdateProcedure, AFailureMessageStaysReadableWhenTheDeviceIsPluggedStraightBack) {
    const emulator::DeviceId device = driver().plugNew(deviceWith());
    driver().arm(device, Fault::failWrite(0));
    runUpdater([&] {
        startUpdate(device);
        ASSERT_TRUE(waitForStatus(kFlashFailed, 30s)) << status();
        driver().unplug(device);
        driver().plugIn(device);
        EXPECT_TRUE(eventually([&] {
            return updater->isIdle() && status() == kConnected && control(kFlashButton).enabled;
        })) << "the device plugged back is shown at the end, not "
            << status();
        EXPECT_GE(shownFor(kFlashFailed), kReadable);
    });
}

struct EarlyCloseCase {
    const char* name;
    // The window closes as the update enters this stage; without one, in the same turn of the
    // main loop as the press.
    std::optional<FWUpdateStage> stage;

    friend void PrintTo(const EarlyCloseCase& c, std::ostream* out) { *out << c.name; }
};

class EarlyCloseTest : public UpdateProcedure,
                       public ::testing::WithParamInterface<EarlyCloseCase> {};

// The window closed within moments of the press, before the worker has begun or as it begins:
// the update is cancelled cleanly, nothing committed, and the program quits, never left waiting.
TEST_P(EarlyCloseTest, CancelsTheUpdateAndQuits) {
    const EarlyCloseCase& param = GetParam();
    const emulator::DeviceId device = driver().plugNew(deviceWith());
    std::atomic<bool> closed{false};
    const std::thread::id mainThread = std::this_thread::get_id();
    sweep::StageWatch watch([&](FWUpdateStage stage) {
        if (stage != param.stage || closed.exchange(true))
            return;
        const auto delivery = HeadlessFrontEnd::shared().close(*window);
        // The worker goes on once the main loop has taken the close, however slow that loop.
        if (std::this_thread::get_id() != mainThread) {
            EXPECT_TRUE(delivery.wait(test_support::kEventuallyLimit))
                << "waiting for the main loop to take the close";
        }
    });
    observer = &watch;
    runUpdater([&] {
        ASSERT_TRUE(waitForStatus(kConnected)) << status();
        driver().clearRequestLog(device);
        if (param.stage) {
            ASSERT_EQ(press(kFlashButton), noErr);
        } else {
            EXPECT_EQ(onMain([&] {
                          const OSStatus pressed = platform::toolbox::sendCommand(
                              *window, HICommand{0, fourCharCode("flsh"), {0, 0}});
                          closed = true;
                          return pressed == noErr
                                     ? platform::toolbox::closeWindow(*window).value_or(paramErr)
                                     : pressed;
                      }),
                      noErr);
        }
        EXPECT_TRUE(eventually([&] { return closed.load(); })) << "the window was closed";
        EXPECT_TRUE(waitForEnd(3 * kReadable + 10s)) << "the updater is stuck at " << status();
    });
    EXPECT_EQ(exitStatus, 0);
    EXPECT_TRUE(containsInOrder(statusHistory(), {kCancelled}));
    EXPECT_GE(shownFor(kCancelled), kReadable);
    EXPECT_EQ(count(device, RequestKind::commit), 0U);
    expectOldFirmware(device);
    const auto records = historyRecords();
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].outcome, FWUpdateOutcome::cancelled);
}

INSTANTIATE_TEST_SUITE_P(Moments, EarlyCloseTest,
                         ::testing::Values(EarlyCloseCase{"WithThePress", std::nullopt},
                                           EarlyCloseCase{"Accepted", FWUpdateStage::accepted},
                                           EarlyCloseCase{"Preparing", FWUpdateStage::preparing},
                                           EarlyCloseCase{"Writing", FWUpdateStage::writing}),
                         test_support::CaseName());

struct CloseCase {
    const char* name;
    std::optional<Fault> fault;
    Moment moment;
    const char* outcome; // what the person reads before the program quits
    const char* running; // the firmware the device runs at the end
    FWUpdateOutcome recorded;
    // When set, the window closes as the update enters this stage instead of at `moment`.
    std::optional<FWUpdateStage> stage = std::nullopt;

    friend void PrintTo(const CloseCase& c, std::ostream* out) { *out << c.name; }
};

class CloseTest : public UpdateProcedure, public ::testing::WithParamInterface<CloseCase> {};

// Closing the window (or a quit signal) never leaves a committed device unconfirmed, never waits
// for a person, and quits once the procedure has ended.
TEST_P(CloseTest, FinishesTheProcedureWithoutAPersonAndQuits) {
    const CloseCase& param = GetParam();
    const emulator::DeviceId device = driver().plugNew(deviceWith());
    if (param.fault)
        driver().arm(device, *param.fault);
    std::atomic<bool> closed{false};
    sweep::StageWatch watch([&](FWUpdateStage stage) {
        if (stage == param.stage && !closed.exchange(true))
            static_cast<void>(HeadlessFrontEnd::shared().close(*window));
    });
    observer = &watch;
    runUpdater([&] {
        startUpdate(device);
        if (param.stage) {
            ASSERT_TRUE(eventually([&] { return closed.load(); }, 30s))
                << "waiting for the update to reach its stage " << stageName(*param.stage);
        } else {
            ASSERT_TRUE(eventually([&] { return reached(param.moment); }, 30s)) << status();
            EXPECT_EQ(closeWindow(), noErr);
        }
        EXPECT_TRUE(waitForEnd(30s)) << status();
    });
    EXPECT_TRUE(containsInOrder(statusHistory(), {param.outcome}));
    EXPECT_GE(loopEndedAt - shownAt(param.outcome), kReadable)
        << "the procedure ends, and its outcome is read, before the program quits";
    EXPECT_EQ(running(device), param.running);
    const auto records = historyRecords();
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].outcome, param.recorded);
}

INSTANTIATE_TEST_SUITE_P(
    Phases, CloseTest,
    ::testing::Values(
        // Before the commit the update is cancelled and the device keeps its firmware.
        CloseCase{"Writing",
                  std::nullopt,
                  {kWriting.c_str(), 3},
                  kCancelled,
                  "1.00",
                  FWUpdateOutcome::cancelled},
        // After it, the device is still re-plugged and its new version confirmed.
        CloseCase{"Commit",
                  std::nullopt,
                  {kCommitting.c_str(), 230},
                  kSuccess,
                  "1.01",
                  FWUpdateOutcome::confirmed},
        CloseCase{"ReplugWait",
                  std::nullopt,
                  {"wait for device attaching...", 0},
                  kSuccess,
                  "1.01",
                  FWUpdateOutcome::confirmed,
                  FWUpdateStage::awaitingReturn},
        CloseCase{"SuccessMessage",
                  std::nullopt,
                  {kSuccess, 0},
                  kSuccess,
                  "1.01",
                  FWUpdateOutcome::confirmed},
        // The device holds the new image but is away: it has not run it yet.
        CloseCase{"ResetFailedPrompt",
                  Fault::stayAwayAfterReplug(),
                  {kResetFailed, 0},
                  kResetFailed,
                  "1.00",
                  FWUpdateOutcome::notReturned},
        // A device that stays on the bus is not waited for once nobody is there to unplug it.
        CloseCase{"DeviceStaysAfterReplug",
                  Fault::stayAfterReplug(),
                  {"Unplug the device now", 0},
                  kResetFailed,
                  "1.00",
                  FWUpdateOutcome::notReturned}),
    test_support::CaseName());

} // namespace
} // namespace apptest
