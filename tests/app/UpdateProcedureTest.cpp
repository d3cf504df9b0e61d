// The update procedure: the whole successful update, and each way it fails, driven by the
// emulator's faults. In every failure the device keeps running its old firmware.

#include "UpdaterFixture.h"

namespace apptest {
namespace {

using emulator::Fault;
using emulator::RequestKind;

constexpr const char* kConnected = "RK-7700 - version 1.00(kA) connected";

class UpdateProcedure : public UpdaterFixture {
protected:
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

    // After the device has been unplugged the procedure ends: status emptied, button 10 enabled,
    // the flag set.
    void unplugAndExpectEnd(emulator::DeviceId device) {
        driver().unplug(device);
        EXPECT_TRUE(waitFor([&] { return updater->isIdle() && control(kButton10).enabled; }));
        EXPECT_TRUE(status().empty() || status() == kNoDevice) << status();
        EXPECT_FALSE(control(kFlashButton).enabled);
        EXPECT_TRUE(fwUpdaterActive());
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
        EXPECT_TRUE(waitFor([&] { return !updater->isIdle(); }, 1s));
        EXPECT_FALSE(control(kButton10).enabled);
        EXPECT_EQ(sendCommand("flsh"), noErr);
        EXPECT_EQ(sendCommand("exit"), noErr);
        const std::string success = "Update to version 1.01 successful. Unplug the device now.";
        ASSERT_TRUE(waitForStatus(success, 30s)) << status();
        EXPECT_FALSE(control(kButton10).enabled);
        // The message stays until the device is unplugged.
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(status(), success);
        EXPECT_EQ(running(device), "1.01");
        EXPECT_EQ(driver().installedFirmware(device), shippedBody());
        EXPECT_TRUE(containsInOrder(
            statusHistory(),
            {std::string(kConnected) + " - writing", std::string(kConnected) + " - verifying",
             std::string(kConnected) + " - commit", "Unplug the device now",
             "wait for device attaching...", "RK-7700 - version 1.01(kA) connected", success}));
        EXPECT_FALSE(HeadlessFrontEnd::shared().redraws(*window).empty());
        unplugAndExpectEnd(device);
    });
    // One procedure: every block written once, the image committed once.
    EXPECT_EQ(count(device, RequestKind::WriteBlock), 112U);
    EXPECT_EQ(count(device, RequestKind::Commit), 1U);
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
        EXPECT_GE(shownAt(kFlashFailed) - shownAt(param.description), 1400ms);
        EXPECT_EQ(control(kProgressBar).value, 0);
        // It waits for the device to go.
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(status(), kFlashFailed);
        expectOldFirmware(device);
        unplugAndExpectEnd(device);
    });
    EXPECT_EQ(blocks(device, RequestKind::WriteBlock).size(), param.writes);
    EXPECT_EQ(blocks(device, RequestKind::ReadBlock).size(), param.reads);
    EXPECT_EQ(count(device, RequestKind::Commit), 0U);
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
                   "Verify failed at address 0x0103.", 112, 115}),
    [](const auto& named) { return std::string(named.param.name); });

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
        EXPECT_TRUE(waitFor([&] { return okPromptShown(); }));
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(status(), notSuitable);
        ASSERT_EQ(press(kOkButton), noErr);
        ASSERT_TRUE(waitForStatus(kFlashFailed));
        EXPECT_FALSE(control(kOkButton).visible);
        EXPECT_TRUE(control(kFlashButton).visible);
        EXPECT_TRUE(driver().requestLog(device).empty());
        expectOldFirmware(device, 'B');
        unplugAndExpectEnd(device);
    });
}

TEST_F(UpdateProcedure, ClosingTheWindowDuringAnOKPromptAnswersItAndQuits) {
    driver().plugNew(deviceWith(0x7700, oldFirmware('B')));
    runUpdater([&] {
        ASSERT_TRUE(waitForStatus("RK-7700 - version 1.00(kB) connected"));
        ASSERT_EQ(press(kFlashButton), noErr);
        ASSERT_TRUE(waitFor([&] { return control(kOkButton).visible; }));
        EXPECT_EQ(closeWindow(), noErr);
        EXPECT_TRUE(waitForEnd(1s));
    });
    EXPECT_TRUE(containsInOrder(statusHistory(), {kFlashFailed, ""}));
}

TEST_F(UpdateProcedure, ReportsAResetFailureWhenTheDeviceDoesNotComeBack) {
    const emulator::DeviceId device = driver().plugNew(deviceWith());
    driver().arm(device, Fault::stayAwayAfterReplug());
    runUpdater([&] {
        startUpdate(device);
        const std::string resetFailed = "Reset device failed.\r\nUnplug the device and retry.";
        ASSERT_TRUE(waitForStatus(resetFailed, 30s)) << status();
        EXPECT_TRUE(waitFor([&] { return okPromptShown(); }));
        EXPECT_GE(shownAt(resetFailed) - shownAt("wait for device attaching..."), 1700ms);
        EXPECT_EQ(running(device), "1.00");
        ASSERT_EQ(press(kOkButton), noErr);
        EXPECT_TRUE(waitFor([&] { return updater->isIdle() && control(kButton10).enabled; }));
        EXPECT_EQ(status(), "");
        EXPECT_TRUE(fwUpdaterActive());
    });
}

TEST_F(UpdateProcedure, ReportsAFailedUpdateWhenTheDeviceReturnsWithAnotherVersion) {
    const emulator::DeviceId device = driver().plugNew(deviceWith());
    driver().arm(device, Fault::returnVersion(oldFirmware()));
    runUpdater([&] {
        startUpdate(device);
        ASSERT_TRUE(waitForStatus("Update failed. Unplug the device now.", 30s)) << status();
        EXPECT_EQ(running(device), "1.00");
        unplugAndExpectEnd(device);
    });
}

TEST_F(UpdateProcedure, ClosingTheWindowWhileWritingFailsTheUpdateAndQuits) {
    const emulator::DeviceId device = driver().plugNew(deviceWith());
    runUpdater([&] {
        startUpdate(device);
        ASSERT_TRUE(waitFor([&] { return control(kProgressBar).value >= 3; }));
        testing::internal::CaptureStderr();
        EXPECT_EQ(closeWindow(), noErr);
        EXPECT_TRUE(waitForEnd(8s));
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_EQ(errors.rfind("Write failed at address 0x", 0), 0U) << errors;
    });
    const std::vector<std::string> history = statusHistory();
    const auto message = std::find(history.begin(), history.end(), kFlashFailed);
    ASSERT_NE(message, history.end());
    EXPECT_EQ((message - 1)->rfind("Write failed at address 0x", 0), 0U) << *(message - 1);
    EXPECT_LT(blocks(device, RequestKind::WriteBlock).size(), 112U);
    EXPECT_EQ(count(device, RequestKind::Commit), 0U);
    expectOldFirmware(device);
}

TEST_F(UpdateProcedure, IgnoresFlashAndExitWhileAnUpdateRunsAndDropsASecondFlash) {
    const emulator::DeviceId device = driver().plugNew(deviceWith());
    // The write of block 0 fails: the procedure then waits for the device to be unplugged.
    driver().arm(device, Fault::failWrite(0));
    runUpdater([&] {
        ASSERT_TRUE(waitForStatus(kConnected));
        driver().clearRequestLog(device);
        Clock::duration secondTook{};
        const std::optional<OSStatus> sent = onMain([&] {
            const OSStatus first =
                platform::toolbox::sendCommand(*window, HICommand{0, fourCharCode("flsh"), {0, 0}});
            const auto start = Clock::now();
            const OSStatus second =
                platform::toolbox::sendCommand(*window, HICommand{0, fourCharCode("flsh"), {0, 0}});
            secondTook = Clock::now() - start;
            return first == noErr && second == noErr ? noErr : paramErr;
        });
        EXPECT_EQ(sent, noErr);
        // The first job is pending until its procedure ends: the second waits 1 s and is dropped.
        EXPECT_GE(secondTook, 900ms);
        ASSERT_TRUE(waitForStatus(kFlashFailed, 5s));
        EXPECT_EQ(sendCommand("flsh"), noErr);
        EXPECT_EQ(sendCommand("exit"), noErr);
        std::this_thread::sleep_for(200ms);
        EXPECT_FALSE(loopEnded);
        EXPECT_EQ(status(), kFlashFailed);
        EXPECT_EQ(commandCount(device, 33), 1U);
        unplugAndExpectEnd(device);
    });
    EXPECT_EQ(count(device, RequestKind::WriteBlock), 1U);
}

} // namespace
} // namespace apptest
