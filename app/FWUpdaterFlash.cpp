#include "app/FWProgress.h"
#include "app/FWUpdateObserver.h"
#include "app/FWUpdater.h"
#include "app/FirmwareImage.h"
#include "device/USBDevice.h"
#include "driver/QvModel.h"
#include "platform/Translation.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr const char* kNotSuitable =
    N_("This update is not suitable for your device.\nPlease contact your manufacturer.");
constexpr const char* kFlashFailed = N_("Failed updating firmware. Unplug the device now.");
constexpr const char* kResetFailed = N_("Reset device failed.\r\nUnplug the device and retry.");
constexpr const char* kUpdateFailed = N_("Update failed. Unplug the device now.");

constexpr int kAfterPrepareMilliseconds = 500;
constexpr int kBeforeWriteMilliseconds = 10;
constexpr int kBeforeVerifyMilliseconds = 20;
constexpr int kCommitTickMilliseconds = 44;
constexpr int kDropOffPollMilliseconds = 20;
constexpr int kReturnPollMilliseconds = 5;
constexpr int kReturnPolls = 250;
constexpr int kAfterReturnMilliseconds = 500;
// A re-plugged device leaves at once; once the window is closed, one that has not left by then
// is not waited for any longer.
constexpr auto kDropOffAfterClose = std::chrono::seconds(2);

using Block = std::array<char, kImageBlockSize>;

unsigned offsetOf(std::size_t block) {
    return static_cast<unsigned>(block * kImageBlockSize);
}

// The text of a reported version, trimmed; the field need not hold a NUL.
KWString reportedVersionText(const QvVersion& version) {
    const std::string text(version.reportedText,
                           strnlen(version.reportedText, sizeof version.reportedText));
    KWString trimmed(text.c_str());
    trimmed.trim();
    return trimmed;
}

} // namespace

void FWUpdater::OnButtonFlash() {
    button10.EnableWindow(false);
    bindProcedureToHeldDevice();
    startRecord();
    const bool ok = flashFirmware(false);
    const QvVersion image = imageVersionCopy();
    if (ok) {
        confirmUpdate(image);
    } else {
        // flashFirmware has said whether the image suits the device; nothing was committed.
        finishRecord(procedureRecord.outcome, failureDescription.getLength() != 0
                                                  ? static_cast<const char*>(failureDescription)
                                                  : tr(kFlashFailed));
        showFailureDescription();
        callDoModalMessage(tr(kFlashFailed), true, true);
    }
    endProcedure();
}

void FWUpdater::bindProcedureToHeldDevice() {
    std::lock_guard lock(deviceLock);
    procedureAdoption = adoptions;
    commitSent = false;
}

// Runs `step` on the device under the device lock, but only while the updater still holds the
// device that the procedure works on; false when it does not, which fails the step.
template <typename Step>
bool FWUpdater::withProcedureDevice(Step step) {
    std::lock_guard lock(deviceLock);
    if (!holdsAdoption(procedureAdoption))
        return false;
    step(*device);
    return true;
}

bool FWUpdater::imageReady() {
    std::lock_guard lock(deviceLock);
    return imageBuffer && imageLength != 0;
}

bool FWUpdater::lettersMatch() {
    std::lock_guard lock(deviceLock);
    return deviceVersion.letter == imageVersion.letter;
}

QvVersion FWUpdater::imageVersionCopy() {
    std::lock_guard lock(deviceLock);
    return imageVersion;
}

// The first failure is the cause; what fails after it (a device that has gone fails every later
// step) would only hide it.
void FWUpdater::recordFailure(FailedStep step, unsigned offset) {
    if (failureDescription.getLength() != 0)
        return;
    switch (step) {
    case FailedStep::write:
        failureDescription.printf(tr("Write failed at address 0x%04X."), offset);
        break;
    case FailedStep::readBack:
        failureDescription.printf(tr("Read failed at address 0x%04X."), offset);
        break;
    case FailedStep::verify:
        failureDescription.printf(tr("Verify failed at address 0x%04X."), offset);
        break;
    }
}

// Under the device lock.
void FWUpdater::copyImageBlock(std::size_t block, Block& out) const {
    std::memcpy(out.data(), imageBuffer.get() + block * kImageBlockSize, kImageBlockSize);
}

bool FWUpdater::flashFirmware(bool) {
    failureDescription.clear();
    if (!imageReady())
        return false;
    if (device == nullptr)
        return false;
    if (!lettersMatch()) {
        procedureRecord.outcome = FWUpdateOutcome::notSuitable;
        callDoModalMessage(tr(kNotSuitable), true, false);
        return false;
    }
    KWString saved;
    statusText.GetWindowText(saved);
    statusText.SetWindowText(KWString(saved) += tr(" - writing"));
    progressBar.SetRange(0, kProgressEnd);
    progressBar.SetPos(0);
    bool ok = false;
    bool prepared = false;
    beginPhase(FWUpdatePhase::prepare);
    withProcedureDevice([&](USBDevice& held) { prepared = held.prepareFirmwareUpdate(); });
    if (!prepared) {
        failureDescription.assign(tr("The device is in use and cannot be updated.\r\nClose all "
                                     "other applications and retry the firmware update."));
    } else {
        Sleep(kAfterPrepareMilliseconds);
        beginPhase(FWUpdatePhase::write);
        ok = writeBlocks();
    }
    if (ok) {
        beginPhase(FWUpdatePhase::verify);
        statusText.SetWindowText(KWString(saved) += tr(" - verifying"));
        ok = verifyFirmware(true);
    }
    statusText.SetWindowText(saved);
    if (ok && device != nullptr)
        ok = commit(saved);
    progressBar.SetPos(0);
    return ok;
}

bool FWUpdater::writeBlocks() {
    bool ok = true;
    for (std::size_t block = 0; block < kImageBlockCount; ++block) {
        Sleep(kBeforeWriteMilliseconds);
        Block sent{};
        bool written = false;
        withProcedureDevice([&](USBDevice& held) {
            copyImageBlock(block, sent);
            written = requestImageBlock(held, kDirectionHostToDevice, block, sent.data());
        });
        if (!written) {
            recordFailure(FailedStep::write, offsetOf(block));
            ok = false;
            break;
        }
        Block received{};
        bool read = false;
        withProcedureDevice([&](USBDevice& held) {
            read = requestImageBlock(held, kDirectionDeviceToHost, block, received.data());
        });
        if (!read) {
            recordFailure(FailedStep::readBack, offsetOf(block));
            ok = false;
        } else if (received != sent) {
            recordFailure(FailedStep::verify, offsetOf(block));
            ok = false;
        }
        progressBar.SetPos(static_cast<int>(block));
    }
    progressBar.SetPos(kProgressWritten);
    return ok;
}

// The commit, then the time the device takes to store the image. False when the device has gone,
// so that an image that was never committed is not reported as written.
bool FWUpdater::commit(const KWString& savedStatus) {
    beginPhase(FWUpdatePhase::commit);
    const bool sent = withProcedureDevice([this](USBDevice& held) {
        commitSent = true;
        held.request(kDirectionHostToDevice, kLevelStandard, kRecipientDevice, kRequestCommit, 0,
                     kCommitIndex, nullptr, 0);
    });
    if (!sent)
        return false;
    statusText.SetWindowText(KWString(savedStatus) += tr(" - commit"));
    for (int tick = kFirstCommitTick; tick <= kProgressEnd; ++tick) {
        Sleep(kCommitTickMilliseconds);
        progressBar.SetPos(tick);
    }
    return true;
}

bool FWUpdater::verifyFirmware(bool) {
    {
        std::lock_guard lock(deviceLock);
        if (!imageBuffer || imageLength == 0 ||
            imageLength < static_cast<std::int32_t>(kImageBodySize))
            return false;
    }
    if (device == nullptr)
        return false;
    progressBar.SetRange(0, kProgressEnd);
    progressBar.SetPos(kProgressWritten);
    bool failed = false;
    for (std::size_t block = 0; block < kImageBlockCount; ++block) {
        Sleep(kBeforeVerifyMilliseconds);
        Block received{};
        Block expected{};
        bool read = false;
        withProcedureDevice([&](USBDevice& held) {
            read = requestImageBlock(held, kDirectionDeviceToHost, block, received.data());
            copyImageBlock(block, expected);
        });
        if (!read) {
            recordFailure(FailedStep::verify, offsetOf(block));
            failed = true;
            continue;
        }
        const auto differs = std::mismatch(received.begin(), received.end(), expected.begin());
        if (differs.first != received.end()) {
            const auto byte = static_cast<unsigned>(differs.first - received.begin());
            recordFailure(FailedStep::verify, offsetOf(block) + byte);
            failed = true;
            break;
        }
        progressBar.SetPos(kProgressWritten + static_cast<int>(block));
    }
    progressBar.SetPos(kProgressEnd);
    if (failed) {
        progressBar.SetPos(0);
        return false;
    }
    return true;
}

bool FWUpdater::OnButtonVerify() {
    bindProcedureToHeldDevice();
    failureDescription.clear();
    return verifyFirmware(false);
}

// What failed, for a readable moment before the failure message, and on standard error.
void FWUpdater::showFailureDescription() {
    if (failureDescription.getLength() == 0)
        return;
    KWString line(failureDescription);
    line.replace("\r\n", " ");
    std::fprintf(stderr, "%s\n", static_cast<const char*>(line));
    // Its own message, which the failure message takes over.
    status.beginMessage(failureDescription);
    Sleep(static_cast<int>(kMessageReadable.count()));
}

void FWUpdater::confirmUpdate(const QvVersion& image) {
    flashButton.EnableWindow(false);
    beginPhase(FWUpdatePhase::replug);
    statusText.SetWindowText(tr("Unplug the device now"));
    requestReplug();
    const bool droppedOff = waitForDropOff();
    if (droppedOff) {
        statusText.SetWindowText(tr("wait for device attaching..."));
        waitForDeviceReturn();
    }
    flashButton.EnableWindow(false);
    replugPending = false;
    if (!droppedOff || device == nullptr) {
        Sleep(kAfterReturnMilliseconds);
        finishRecord(FWUpdateOutcome::notReturned, tr(kResetFailed));
        callDoModalMessage(tr(kResetFailed), true, false);
        return;
    }
    beginPhase(FWUpdatePhase::confirm);
    Sleep(kAfterReturnMilliseconds);
    const KWString reported = identifyReturnedDevice();
    if (reported.getLength() != 0) {
        std::lock_guard lock(deviceLock);
        procedureRecord.firmwareAfter = versionWithLetter(deviceVersion);
    }
    QvVersion expected = image;
    FWMakeVersionStringHALVEN(expected);
    KWString expectedText(expected.versionText);
    expectedText.trim();
    flashButton.EnableWindow(false);
    if (reported.compare(expectedText) != 0) {
        finishRecord(FWUpdateOutcome::wrongVersion, tr(kUpdateFailed));
        callDoModalMessage(tr(kUpdateFailed), true, true);
        return;
    }
    finishRecord(FWUpdateOutcome::confirmed, "");
    KWString message;
    message.printf(tr("Update to version %s successful. Unplug the device now."),
                   static_cast<const char*>(reported));
    callDoModalMessage(message, true, true);
}

void FWUpdater::requestReplug() {
    withProcedureDevice([this](USBDevice& held) {
        replugPending = true;
        held.replugDevice();
    });
}

// Until the main thread has seen the procedure's device leave, however long a person takes to
// unplug a device that stays; once the window is closed, for a short while only. False when it
// stayed. A device plugged in since (the person re-plugged it during the commit) has restarted
// already and is confirmed as the returned one.
bool FWUpdater::waitForDropOff() {
    const auto closedWaitEnds = std::chrono::steady_clock::now() + kDropOffAfterClose;
    while (stillHeld(procedureAdoption)) {
        if (quitRequested && std::chrono::steady_clock::now() >= closedWaitEnds)
            return false;
        Sleep(kDropOffPollMilliseconds);
    }
    return true;
}

void FWUpdater::waitForDeviceReturn() {
    for (int polls = 0; polls < kReturnPolls && device == nullptr; ++polls)
        Sleep(kReturnPollMilliseconds);
}

// The returned device becomes the procedure's device; prepared and identified on this thread.
// Its reported version, trimmed.
KWString FWUpdater::identifyReturnedDevice() {
    std::lock_guard lock(deviceLock);
    procedureAdoption = adoptions;
    if (USBDevice* returned = device)
        returned->prepareFirmwareUpdate();
    deviceVersion = QvVersion{};
    loadFirmwareVersionFromDevice();
    return reportedVersionText(deviceVersion);
}

void FWUpdater::endProcedure() {
    {
        // After the main thread's attach or detach, never in the middle of one.
        std::lock_guard lock(deviceLock);
        status.showDeviceState();
    }
    replugPending = false;
    _fwUpdateSetRegVal(1);
    button10.EnableWindow(true);
}

void FWUpdater::startRecord() {
    procedureRecord = FWUpdateRecord{};
    procedurePhase.reset();
    procedureRecord.start = std::chrono::system_clock::now();
    std::lock_guard lock(deviceLock);
    if (const auto model = qvmodel::byProductId(deviceDescriptor.productId))
        procedureRecord.model = model->name;
    procedureRecord.firmwareBefore = versionWithLetter(deviceVersion);
    procedureRecord.image = versionWithLetter(imageVersion);
}

void FWUpdater::endPhase() {
    if (!procedurePhase)
        return;
    procedureRecord.phases[static_cast<std::size_t>(*procedurePhase)] =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                              phaseBegan);
    procedurePhase.reset();
}

void FWUpdater::beginPhase(FWUpdatePhase phase) {
    endPhase();
    procedurePhase = phase;
    phaseBegan = std::chrono::steady_clock::now();
    if (observer != nullptr)
        observer->phaseBegan(phase);
}

// The history and the observer get the record before the outcome's message, which may wait long
// for a person.
void FWUpdater::finishRecord(FWUpdateOutcome outcome, const char* description) {
    endPhase();
    procedureRecord.outcome = outcome;
    KWString oneLine(description);
    oneLine.replace("\r\n", " ");
    oneLine.replace("\n", " ");
    procedureRecord.description = static_cast<const char*>(oneLine);
    history.append(procedureRecord, stderr);
    if (observer != nullptr)
        observer->outcomeKnown(procedureRecord);
}
