// Start-up, shut-down, devices coming and going, and the commands outside an update.

#include "UpdaterFixture.h"
#include "app/FWProgress.h"
#include "app/FirmwareImage.h"
#include "driver/QvModel.h"
#include "tests/os/FlagProbeProcess.h"
#include "tests/support/CaseName.h"

namespace apptest {
namespace {

using UpdaterLifecycle = UpdaterFixture;

// Runs a whole updater on the headless front end and the emulated driver, from start-up to exit.
// Most tests give runUpdater a script: the updater blocks the main thread in its event loop while
// the script, on a second thread, waits for the window to change, plugs or unplugs devices and
// sends commands. Checks after runUpdater see the state once the loop has ended. The tests of
// unusable images call `run` directly instead, as it has to return by itself. The flag that marks
// a running updater is shared by the whole machine, so some tests compare it with its earlier
// value or hold it from another process.
TEST_F(UpdaterLifecycle, StartsWithTheImageVersionInTheTitleAndNoDevice) {
    runUpdater([&] {
        // An ASSERT that fails in a script returns from the script alone; runUpdater's own ending
        // still shuts the updater down, so the main thread is not left in its loop.
        ASSERT_TRUE(eventually([&] { return HeadlessFrontEnd::shared().eventLoopRunning(); }));
        EXPECT_EQ(window->title(), "RK-7700 Firmware Updater   1.01 (kA)");
        EXPECT_EQ(status(), kNoDevice);
        const ControlState progress = control(kProgressBar);
        EXPECT_EQ(progress.minimum, 0);
        EXPECT_EQ(progress.maximum, kProgressBlocks);
        EXPECT_EQ(progress.value, 0);
        EXPECT_FALSE(control(kFlashButton).enabled);
        EXPECT_FALSE(control(kButton6).enabled);
        EXPECT_FALSE(control(kFirmwareCombo).visible);
        EXPECT_FALSE(control(kOkButton).visible);
        const ControlState logo = control(kLogo);
        EXPECT_NE(logo.image, nullptr);
        EXPECT_TRUE(logo.visible);
        EXPECT_TRUE(logo.atBack);
        // The flag is held from the start, not just once a device is there.
        EXPECT_TRUE(fwUpdaterActive());
        EXPECT_EQ(sendCommand("exit"), noErr);
        EXPECT_TRUE(waitForEnd());
    });
}

// How an image file is broken: cut to `size` bytes (none: no file at all), `header` in place of
// its own, the byte at `flipAt` inverted.
struct UnusableImage {
    // Also names the test case, so it must be unique among the cases.
    const char* name;
    std::optional<std::size_t> size;
    // Null keeps the shipped header. Otherwise it must hold at least kImageHeaderSize characters,
    // as that many are copied.
    const char* header;
    // An offset in the whole file, header included. 0 means that nothing is inverted, so the first
    // byte of the file cannot be chosen.
    std::size_t flipAt;
    const char* complaint; // what the line on standard error says

    // GoogleTest finds this by argument-dependent lookup and prints the name; without it a failure
    // would show the struct's raw bytes.
    friend void PrintTo(const UnusableImage& image, std::ostream* out) { *out << image.name; }
};

// A scratch resource folder with the shipped interface description and logo, and the shipped
// firmware image broken as `image` says.
class ScratchResources {
public:
    explicit ScratchResources(const UnusableImage& image) {
        folder = std::filesystem::temp_directory_path() /
                 ("rk7700-app-test-" + std::to_string(getpid()));
        // Clears what an earlier process with the same id may have left, as copy_file fails when
        // its target exists.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        for (const char* name : {"halven_nib.ui", "FWHALVENLogo.png"})
            std::filesystem::copy_file(std::filesystem::path(RK_RESOURCE_DIR) / name,
                                       folder / name);
        // Without a size no firmware file is written, while the interface description and the logo
        // are still there, so the image is the one thing missing.
        if (image.size) {
            std::ifstream shipped(std::filesystem::path(RK_RESOURCE_DIR) / "rk7700_v101.bin",
                                  std::ios::binary);
            std::vector<char> bytes((std::istreambuf_iterator<char>(shipped)), {});
            if (image.header)
                std::copy_n(image.header, kImageHeaderSize, bytes.begin());
            // Inverting all eight bits changes the byte whatever its value was.
            if (image.flipAt != 0)
                bytes[image.flipAt] = static_cast<char>(~bytes[image.flipAt]);
            // Cutting comes last, so the header and the flipped byte are placed in the full image.
            // A size of kImageFileSize keeps its whole length.
            bytes.resize(*image.size);
            std::ofstream(folder / "rk7700_v101.bin", std::ios::binary)
                .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        HeadlessFrontEnd::useResourceFolder(folder);
    }
    ~ScratchResources() { std::filesystem::remove_all(folder); }
    ScratchResources(const ScratchResources&) = delete;
    ScratchResources& operator=(const ScratchResources&) = delete;

    std::filesystem::path folder;
};

// Has the fixture's set-up and clean-up but not its script: these updaters must end before any
// event loop starts.
class UnusableImageTest : public UpdaterFixture,
                          public ::testing::WithParamInterface<UnusableImage> {};

// Nothing of an unusable image reaches a device: the device would restart in its boot loader.
TEST_P(UnusableImageTest, EndsRunAtOnceWithTheWorkerStoppedAndStatus1) {
    // Declared before the updater, so the broken image is in place when the updater is built and
    // the folder outlives it.
    const ScratchResources resources(GetParam());
    // A device the updater could adopt is present from the start; without one the empty request
    // log below would prove nothing.
    const emulator::DeviceId present = driver().plugNew(deviceWith());
    // The flag is machine-wide: another updater's test may hold it meanwhile.
    const bool heldElsewhere = fwUpdaterActive();
    FWUpdater app;
    testing::internal::CaptureStderr();
    // Called on this thread with nobody to send a quit command, so a `run` that entered its loop
    // would hang here.
    app.run();
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(app.exitStatus(), 1) << "the updater could not do its job";
    // The worker object must exist even after a refused start; it is only its thread that must not
    // be running.
    ASSERT_NE(app.getWorker(), nullptr);
    EXPECT_FALSE(app.getWorker()->IsRunning());
    EXPECT_FALSE(HeadlessFrontEnd::shared().eventLoopRunning());
    EXPECT_TRUE(HeadlessFrontEnd::shared()
                    .redraws(*HeadlessFrontEnd::window(FWUpdater::kWindowName))
                    .empty());
    // Discovery never started, and the flag was never taken.
    EXPECT_TRUE(driver().requestLog(present).empty());
    EXPECT_EQ(fwUpdaterActive(), heldElsewhere);
    EXPECT_NE(errors.find("rk7700_v101.bin"), std::string::npos) << errors;
    EXPECT_NE(errors.find(GetParam().complaint), std::string::npos) << errors;
    // One newline means one complaint: a broken image must not set off a series of follow-up
    // messages.
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
}

constexpr std::size_t kBody = kImageHeaderSize; // file offset of the body

// The first three cases concern the file's presence and length, the next three flip one byte of
// the body, and the last four replace the header and leave the body alone. In "1:;4000A" the
// characters ':' and ';' lie just past '9'; plain digit arithmetic would take them as 10 and 11
// and make a minor of 111, so the header's form needs a check of its own.
INSTANTIATE_TEST_SUITE_P(
    Images, UnusableImageTest,
    ::testing::Values(
        UnusableImage{"Missing", std::nullopt, nullptr, 0, "missing"},
        UnusableImage{"OneByteShort", 14343, nullptr, 0, "is 14343 bytes long"},
        UnusableImage{"HeaderOnly", 8, nullptr, 0, "is 8 bytes long"},
        // A body whose checksum fails would start the device's boot loader once committed.
        UnusableImage{"FillerByteFlipped", kImageFileSize, nullptr, kBody + 1000,
                      "is damaged: its body's CRC-32 is 0x"},
        UnusableImage{"VersionTextByteFlipped", kImageFileSize, nullptr, kBody + 8,
                      "is damaged: its body's CRC-32 is 0x"},
        UnusableImage{"MagicFlipped", kImageFileSize, nullptr, kBody,
                      "has no firmware version record at the start of its body."},
        // The device would run and report 1.01, and the update be reported as failed.
        UnusableImage{"HeaderNewerThanBody", kImageFileSize, "1024000A", 0,
                      "says version 1.02 (kA) in its header, but its body is firmware 1.01 (kA)."},
        UnusableImage{"LetterOfAnotherBody", kImageFileSize, "1014000B", 0,
                      "says version 1.01 (kB) in its header, but its body is firmware 1.01 (kA)."},
        UnusableImage{"HeaderNotDigits", kImageFileSize, "1:;4000A", 0,
                      "has the version header \"1:;4000A\"; it must be seven digits and a letter "
                      "A-Z."},
        UnusableImage{"LetterNotUpperCase", kImageFileSize, "1014000a", 0,
                      "it must be seven digits and a letter A-Z."}),
    test_support::CaseName());

// Two updaters would interleave their writes to one device.
TEST_F(UpdaterLifecycle, NeverTouchesADeviceWhileAnotherUpdaterRuns) {
    FlagProbeProcess other("hold");
    ASSERT_EQ(other.report(), '1');
    const emulator::DeviceId device = driver().plugNew(deviceWith());
    emulator::DeviceId later = 0;
    runUpdater([&] {
        ASSERT_TRUE(waitForStatus("Another firmware updater is running."));
        // A discovery would hear of this device on the main loop before the work posted next.
        later = driver().plugNew(deviceWith());
        EXPECT_EQ(onMain([] { return noErr; }), noErr);
        EXPECT_EQ(status(), "Another firmware updater is running.");
        EXPECT_FALSE(control(kFlashButton).enabled);
        EXPECT_EQ(sendCommand("exit"), noErr);
        EXPECT_TRUE(waitForEnd());
    });
    EXPECT_EQ(exitStatus, 0);
    EXPECT_TRUE(driver().requestLog(device).empty()) << "discovery must not start";
    EXPECT_TRUE(driver().requestLog(later).empty()) << "discovery must not start";
    EXPECT_EQ(fwUpdaterHolder(), FlagHolder::anotherProcess) << "the other's flag stays";
}

// The flag may be free, or out of reach (a segment another user left behind), while another
// updater of this user runs: this user's lock keeps the second out all the same, and it leaves
// the flag to others.
TEST_F(UpdaterLifecycle, NeverTouchesADeviceWhileAnotherUpdaterOfThisUserHoldsItsLock) {
    FlagProbeProcess other("userlock");
    ASSERT_EQ(other.report(), '1');
    const emulator::DeviceId device = driver().plugNew(deviceWith());
    runUpdater([&] {
        ASSERT_TRUE(waitForStatus("Another firmware updater is running."));
        EXPECT_FALSE(control(kFlashButton).enabled);
        EXPECT_EQ(sendCommand("exit"), noErr);
        EXPECT_TRUE(waitForEnd());
    });
    EXPECT_EQ(exitStatus, 0);
    EXPECT_TRUE(driver().requestLog(device).empty()) << "discovery must not start";
    EXPECT_EQ(fwUpdaterHolder(), FlagHolder::nobody) << "the flag is left to others";
}

TEST_F(UpdaterLifecycle, TakesOverTheFlagLeftByAKilledUpdater) {
    FlagProbeProcess killed("hold");
    ASSERT_EQ(killed.report(), '1');
    // A killed process cannot clear its flag itself, yet the holder must read as nobody
    // afterwards. The take-over below depends on that.
    killed.kill();
    ASSERT_EQ(fwUpdaterHolder(), FlagHolder::nobody);
    driver().plugNew(deviceWith());
    runUpdater([&] {
        ASSERT_TRUE(waitForStatus("RK-7700 - version 1.00(kA) connected"));
        // Checked inside the script, while the updater runs, because quitting gives the flag up.
        EXPECT_EQ(fwUpdaterHolder(), FlagHolder::thisProcess);
    });
    EXPECT_EQ(exitStatus, 0);
}

TEST_F(UpdaterLifecycle, AdoptsADevicePresentAtStartAndGivesItUpWhenUnplugged) {
    const emulator::DeviceId device = driver().plugNew(deviceWith());
    runUpdater([&] {
        // The status comes first; the controls follow it within the same step.
        ASSERT_TRUE(waitForStatus("RK-7700 - version 1.00(kA) connected"));
        EXPECT_TRUE(eventually([&] { return control(kFlashButton).enabled; }));
        // The driver's own state confirms the adoption, not just the text in the window.
        EXPECT_TRUE(driver().status(device)->prepared);
        driver().unplug(device);
        ASSERT_TRUE(waitForStatus(kNoDevice));
        // Polled as one condition, since the controls change after the status text that was just
        // awaited.
        EXPECT_TRUE(eventually([&] {
            return !control(kFlashButton).enabled && !control(kButton6).enabled &&
                   control(kProgressBar).value == 0;
        }));
        // Losing the device does not give up the flag; the updater goes on waiting for another
        // one.
        EXPECT_TRUE(fwUpdaterActive());
    });
}

// A device seen between updates completes its late return: the record its update left
// not-returned becomes confirmed-late when it runs the image's firmware, and stays when not.
TEST_F(UpdaterLifecycle, ADeviceSeenAgainOnTheImagesFirmwareCompletesItsLateReturn) {
    const FWUpdateHistory history(FWUpdateHistory::defaultFile());
    for (const char* serial : {"SN-LATE", "SN-OLD"}) {
        FWUpdateRecord record;
        record.model = "RK-7700";
        record.serial = serial;
        record.port = 1;
        record.firmwareBefore = "1.00 (kA)";
        record.image = "1.01 (kA)";
        record.outcome = FWUpdateOutcome::notReturned;
        ASSERT_TRUE(history.append(record, stderr));
    }
    emulator::DeviceConfig late = deviceWith(0x7700, {1, 1, 4, 'A', "1.01"});
    late.serialNumber = "SN-LATE";
    emulator::DeviceConfig old = deviceWith();
    old.serialNumber = "SN-OLD";
    const emulator::DeviceId lateDevice = driver().plugNew(late);
    runUpdater([&] {
        ASSERT_TRUE(waitForStatus("RK-7700 - version 1.01(kA) connected")) << status();
        driver().unplug(lateDevice);
        driver().plugNew(old);
        ASSERT_TRUE(waitForStatus("RK-7700 - version 1.00(kA) connected"))
            << ::testing::PrintToString(statusHistory());
        EXPECT_TRUE(eventually([&] {
            const auto records = historyRecords();
            return records.size() == 2 && records[0].outcome == FWUpdateOutcome::confirmedLate;
        })) << "the late device's record is completed";
    });
    const auto records = historyRecords();
    ASSERT_EQ(records.size(), 2U);
    EXPECT_EQ(records[0].firmwareAfter, "1.01 (kA)");
    EXPECT_TRUE(records[0].seenLate);
    EXPECT_EQ(records[1].outcome, FWUpdateOutcome::notReturned)
        << "a device on its old firmware leaves its record as it was";
}

TEST_F(UpdaterLifecycle, IdentifiesEachModelPluggedInLater) {
    runUpdater([&] {
        ASSERT_TRUE(eventually([&] { return HeadlessFrontEnd::shared().eventLoopRunning(); }));
        // The models take turns because the updater keeps the first device it adopts and ignores a
        // second. Each round therefore unplugs its device and waits for the idle status before the
        // next is plugged in.
        for (const qvmodel::Model& model : qvmodel::kModels) {
            const emulator::DeviceId device = driver().plugNew(deviceWith(model.productId));
            EXPECT_TRUE(waitForStatus(std::string(model.name) + " - version 1.00(kA) connected"))
                << model.name << ": " << status();
            EXPECT_TRUE(eventually([&] { return control(kFlashButton).enabled; })) << model.name;
            driver().unplug(device);
            EXPECT_TRUE(waitForStatus(kNoDevice));
        }
    });
}

TEST_F(UpdaterLifecycle, KeepsTheFirstOfTwoDevicesAndIgnoresTheSecondForGood) {
    const std::vector<emulator::DeviceConfig> configs{
        deviceWith(), deviceWith(0x7700, emulator::FirmwareVersion{0, 99, 4, 'A', "0.99"})};
    const std::vector<emulator::DeviceId> devices = driver().plugNew(configs);
    runUpdater([&] {
        ASSERT_TRUE(waitForStatus("RK-7700 - version 1.00(kA) connected"));
        driver().unplug(devices[0]);
        ASSERT_TRUE(waitForStatus(kNoDevice));
        // The status tells of the removal first, then the button follows.
        EXPECT_TRUE(eventually([&] { return !control(kFlashButton).enabled; }))
            << "the removal disables Update";
        // The first one plugged back is adopted again: had the second been taken meanwhile, the
        // status would have told of it before.
        ASSERT_TRUE(driver().plugIn(devices[0]));
        ASSERT_TRUE(waitForStatus("RK-7700 - version 1.00(kA) connected"));
        EXPECT_TRUE(driver().requestLog(devices[1]).empty());
    });
    for (const std::string& text : statusHistory())
        EXPECT_EQ(text.find("0.99"), std::string::npos) << text;
}

TEST_F(UpdaterLifecycle, OpensPreparesAndGivesUpAnUnknownModel) {
    // The product id 0x1234 belongs to no model the updater is expected to name.
    const emulator::DeviceId device = driver().plugNew(deviceWith(0x1234));
    runUpdater([&] {
        ASSERT_TRUE(eventually([&] { return HeadlessFrontEnd::shared().eventLoopRunning(); }));
        EXPECT_EQ(status(), kNoDevice);
        EXPECT_FALSE(control(kFlashButton).enabled);
        // The device is opened and prepared before its model is refused, so this is true although
        // the window still shows no device. There is no polling here: a device present at the
        // start has to be dealt with by the time the loop runs.
        EXPECT_TRUE(driver().status(device)->prepared);
        EXPECT_TRUE(fwUpdaterActive());
    });
    for (const std::string& text : statusHistory())
        EXPECT_EQ(text.find("connected"), std::string::npos) << text;
}

TEST_F(UpdaterLifecycle, QuittingWithADeviceClearsTheFlagThenReplugsTheDevice) {
    const emulator::DeviceId device = driver().plugNew(deviceWith());
    // Noted before the start, because a test in another process may hold the flag; quitting must
    // bring back this value, not necessarily false.
    const bool heldElsewhere = fwUpdaterActive();
    runUpdater([&] {
        ASSERT_TRUE(waitForStatus("RK-7700 - version 1.00(kA) connected"));
        // Drops the requests of the adoption, so the log that is counted below starts just before
        // the quit.
        driver().clearRequestLog(device);
        EXPECT_EQ(sendCommand("exit"), noErr);
        EXPECT_TRUE(waitForEnd());
    });
    EXPECT_EQ(fwUpdaterActive(), heldElsewhere);
    EXPECT_EQ(count(device, emulator::RequestKind::replug), 1U);
}

TEST_F(UpdaterLifecycle, CommandsOutsideTheTableAreNotHandled) {
    runUpdater([&] {
        ASSERT_TRUE(eventually([&] { return HeadlessFrontEnd::shared().eventLoopRunning(); }));
        EXPECT_EQ(sendCommand("swin"), eventNotHandledErr);
        EXPECT_EQ(sendCommand("what"), eventNotHandledErr);
        EXPECT_EQ(sendCommand("pbok"), noErr);
        testing::internal::CaptureStdout();
        const std::optional<OSStatus> withoutCommand = sendWithoutCommand();
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(withoutCommand, eventNotHandledErr);
        EXPECT_EQ(printed, "GetEventParameter error\n");
        // Closing the window while idle quits at once.
        EXPECT_EQ(closeWindow(), noErr);
        EXPECT_TRUE(waitForEnd()) << "the idle updater quits on the close";
    });
}

} // namespace
} // namespace apptest
