#include "app/FWProgress.h"
#include "app/FWUpdateObserver.h"
#include "app/FWUpdater.h"
#include "app/FirmwareImage.h"
#include "device/USBDevice.h"
#include "driver/QvModel.h"
#include "platform/RunLoop.h"
#include "platform/TimeScale.h"
#include "platform/Translation.h"
#include "platform/toolbox/EventLoop.h"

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
constexpr const char* kPrepareRefused =
    N_("The device is in use and cannot be updated.\r\nClose all other applications and retry "
       "the firmware update.");

constexpr int kAfterPrepareMilliseconds = 500;
constexpr int kBeforeWriteMilliseconds = 10;
constexpr int kBeforeVerifyMilliseconds = 20;
constexpr int kCommitTickMilliseconds = 44;
constexpr int kDropOffPollMilliseconds = 20;
constexpr int kReturnPollMilliseconds = 5;
constexpr int kReturnPolls = 250;
constexpr int kAfterReturnMilliseconds = 500;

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

enum class FailedStep { write, readBack, verify };

// `offset`: where in the image the step failed.
FWUpdateEnd failure(FailedStep step, unsigned offset) {
    KWString text;
    switch (step) {
    case FailedStep::write:
        text.printf(tr("Write failed at address 0x%04X."), offset);
        break;
    case FailedStep::readBack:
        text.printf(tr("Read failed at address 0x%04X."), offset);
        break;
    case FailedStep::verify:
        text.printf(tr("Verify failed at address 0x%04X."), offset);
        break;
    }
    return {FWUpdateOutcome::failed, static_cast<const char*>(text), {}};
}

FWUpdateEnd ended(FWUpdateOutcome outcome) {
    return {outcome, {}, {}};
}

std::string oneLine(std::string text) {
    for (std::size_t at = 0; (at = text.find_first_of("\r\n", at)) != std::string::npos;) {
        const std::size_t length = text.compare(at, 2, "\r\n") == 0 ? 2 : 1;
        text.replace(at, length, " ");
    }
    return text;
}

} // namespace

void FWUpdater::OnButtonFlash() {
    button10.EnableWindow(false);
    // Disabled during the update; the next identification enables it again.
    flashButton.EnableWindow(false);
    bindProcedureToHeldDevice();
    startRecord();
    const QvVersion image = imageVersionCopy();
    std::optional<FWUpdateEnd> failed = flashFirmware(false);
    const FWUpdateEnd end = failed ? *std::move(failed) : confirmUpdate(image);
    showOutcome(end);
    endProcedure();
}

void FWUpdater::bindProcedureToHeldDevice() {
    commitAnswered = false;
    std::lock_guard lock(deviceLock);
    procedureAdoption = adoptions;
    procedureDevice = device != nullptr ? identityOf(*device) : Identity{};
}

// Runs `step` on the device under the device lock, but only while the updater still holds the
// device that the procedure works on, and only while a quit has not cancelled the update.
template <typename Step>
FWUpdater::StepResult FWUpdater::withProcedureDevice(Step step) {
    StepResult result = StepResult::done;
    {
        std::lock_guard lock(deviceLock);
        if (!holdsAdoption(procedureAdoption))
            result = StepResult::deviceGone;
        else if (quitRequested && cancellable(stage))
            result = StepResult::cancelled;
        else
            step(*device);
    }
    reportStages();
    return result;
}

bool FWUpdater::imageReady() {
    std::lock_guard lock(deviceLock);
    return imageBuffer && imageLength == static_cast<std::int32_t>(kImageBodySize);
}

bool FWUpdater::lettersMatch() {
    std::lock_guard lock(deviceLock);
    return deviceVersion.letter == imageVersion.letter;
}

QvVersion FWUpdater::imageVersionCopy() {
    std::lock_guard lock(deviceLock);
    return imageVersion;
}

// Under the device lock.
void FWUpdater::copyImageBlock(std::size_t block, Block& out) const {
    std::memcpy(out.data(), imageBuffer.get() + block * kImageBlockSize, kImageBlockSize);
}

void FWUpdater::showProgress(int position) {
    progressBar.SetPos(position);
    if (observer != nullptr)
        observer->progressShown(position, kProgressEnd);
}

std::optional<FWUpdateEnd> FWUpdater::flashFirmware(bool) {
    if (!imageReady() || device == nullptr)
        return ended(FWUpdateOutcome::failed);
    if (!lettersMatch())
        return ended(FWUpdateOutcome::notSuitable);
    progressBar.SetRange(0, kProgressEnd);
    showProgress(0);
    std::optional<FWUpdateEnd> failed = prepare();
    if (!failed)
        failed = writeBlocks();
    if (!failed) {
        changeStage(FWUpdateStage::verifying);
        status.showStep(tr(" - verifying"));
        failed = verifyFirmware(true);
    }
    if (!failed)
        failed = commit();
    showProgress(0);
    return failed;
}

std::optional<FWUpdateEnd> FWUpdater::prepare() {
    changeStage(FWUpdateStage::preparing);
    status.showStep(tr(" - writing"));
    bool prepared = false;
    const StepResult result =
        withProcedureDevice([&](USBDevice& held) { prepared = held.prepareFirmwareUpdate(); });
    if (result == StepResult::cancelled)
        return ended(FWUpdateOutcome::cancelled);
    if (!prepared)
        return FWUpdateEnd{FWUpdateOutcome::failed, tr(kPrepareRefused), {}};
    Sleep(kAfterPrepareMilliseconds);
    return std::nullopt;
}

// A failed write stops the writing; a failed read-back or a difference lets it finish. The first
// failure is the cause: what fails after it (a device that has gone fails every later step)
// would only hide it.
std::optional<FWUpdateEnd> FWUpdater::writeBlocks() {
    changeStage(FWUpdateStage::writing);
    std::optional<FWUpdateEnd> first;
    for (std::size_t block = 0; block < kImageBlockCount; ++block) {
        Sleep(kBeforeWriteMilliseconds);
        Block sent{};
        bool written = false;
        StepResult result = withProcedureDevice([&](USBDevice& held) {
            copyImageBlock(block, sent);
            written = requestImageBlock(held, kDirectionHostToDevice, block, sent.data());
        });
        if (result == StepResult::cancelled)
            return first ? first : ended(FWUpdateOutcome::cancelled);
        if (!written) {
            if (!first)
                first = failure(FailedStep::write, offsetOf(block));
            break;
        }
        Block received{};
        bool read = false;
        result = withProcedureDevice([&](USBDevice& held) {
            read = requestImageBlock(held, kDirectionDeviceToHost, block, received.data());
        });
        if (result == StepResult::cancelled)
            return first ? first : ended(FWUpdateOutcome::cancelled);
        if (!first && !read)
            first = failure(FailedStep::readBack, offsetOf(block));
        else if (!first && received != sent)
            first = failure(FailedStep::verify, offsetOf(block));
        showProgress(static_cast<int>(block));
    }
    showProgress(kProgressWritten);
    return first;
}

std::optional<FWUpdateEnd> FWUpdater::verifyFirmware(bool) {
    if (!imageReady() || device == nullptr)
        return ended(FWUpdateOutcome::failed);
    progressBar.SetRange(0, kProgressEnd);
    showProgress(kProgressWritten);
    std::optional<FWUpdateEnd> first;
    for (std::size_t block = 0; block < kImageBlockCount; ++block) {
        Sleep(kBeforeVerifyMilliseconds);
        Block received{};
        Block expected{};
        bool read = false;
        const StepResult result = withProcedureDevice([&](USBDevice& held) {
            read = requestImageBlock(held, kDirectionDeviceToHost, block, received.data());
            copyImageBlock(block, expected);
        });
        if (result == StepResult::cancelled) {
            if (!first)
                first = ended(FWUpdateOutcome::cancelled);
            break;
        }
        if (!read) {
            if (!first)
                first = failure(FailedStep::verify, offsetOf(block));
            continue;
        }
        const auto differs = std::mismatch(received.begin(), received.end(), expected.begin());
        if (differs.first != received.end()) {
            if (!first) {
                const auto byte = static_cast<unsigned>(differs.first - received.begin());
                first = failure(FailedStep::verify, offsetOf(block) + byte);
            }
            break;
        }
        showProgress(kProgressWritten + static_cast<int>(block));
    }
    showProgress(kProgressEnd);
    if (first)
        showProgress(0);
    return first;
}

bool FWUpdater::OnButtonVerify() {
    bindProcedureToHeldDevice();
    return !verifyFirmware(false);
}

// The commit, decided under the device lock against a quit: either the update is cancelled with
// nothing committed, or the device is the procedure's to re-plug and confirm whatever comes.
// Then the time the device takes to store the image. A commit request that failed may still have
// reached the device (its answer lost): the confirmation tells (confirmUpdate).
std::optional<FWUpdateEnd> FWUpdater::commit() {
    bool sent = false;
    const StepResult result = withProcedureDevice([&](USBDevice& held) {
        enterStage(FWUpdateStage::committing);
        sent = held.request(kDirectionHostToDevice, kLevelStandard, kRecipientDevice,
                            kRequestCommit, 0, kCommitIndex, nullptr, 0);
    });
    if (result == StepResult::cancelled)
        return ended(FWUpdateOutcome::cancelled);
    // An image that was never committed is not reported as written.
    if (result == StepResult::deviceGone)
        return ended(FWUpdateOutcome::failed);
    commitAnswered = sent;
    status.showStep(tr(" - commit"));
    for (int tick = kFirstCommitTick; tick <= kProgressEnd; ++tick) {
        Sleep(kCommitTickMilliseconds);
        showProgress(tick);
    }
    return std::nullopt;
}

FWUpdateEnd FWUpdater::confirmUpdate(const QvVersion& image) {
    flashButton.EnableWindow(false);
    status.showProcedureText(tr("Unplug the device now"));
    requestReplug();
    const bool droppedOff = waitForDropOff();
    if (droppedOff) {
        changeStage(FWUpdateStage::awaitingReturn);
        status.showDeviceWait(tr("wait for device attaching..."));
        waitForDeviceReturn();
    }
    flashButton.EnableWindow(false);
    // Without the device's answer to the commit, a device that is not seen again, or that comes
    // back on its old firmware, took nothing.
    const FWUpdateOutcome unconfirmed =
        commitAnswered ? FWUpdateOutcome::notReturned : FWUpdateOutcome::failed;
    if (!droppedOff || !heldIsProcedureDevice()) {
        Sleep(kAfterReturnMilliseconds);
        return ended(unconfirmed);
    }
    changeStage(FWUpdateStage::confirming);
    Sleep(kAfterReturnMilliseconds);
    const std::optional<KWString> reported = identifyReturnedDevice();
    if (!reported)
        return ended(unconfirmed);
    QvVersion expected = image;
    FWMakeVersionStringHALVEN(expected);
    KWString expectedText(expected.versionText);
    expectedText.trim();
    flashButton.EnableWindow(false);
    if (reported->compare(expectedText) != 0)
        return ended(!commitAnswered &&
                             procedureRecord.firmwareAfter == procedureRecord.firmwareBefore
                         ? FWUpdateOutcome::failed
                         : FWUpdateOutcome::wrongVersion);
    return FWUpdateEnd{FWUpdateOutcome::confirmed, {}, static_cast<const char*>(*reported)};
}

// The stage changes whether or not the device is still there to take the request: a device that
// left during the commit may still return, and only that one is taken as the returned device.
void FWUpdater::requestReplug() {
    const StepResult result = withProcedureDevice([this](USBDevice& held) {
        enterStage(FWUpdateStage::replugRequested);
        held.replugDevice();
    });
    if (result != StepResult::done)
        changeStage(FWUpdateStage::replugRequested);
}

// Until the main thread has seen the procedure's device leave, however long a person takes to
// unplug a device that stays; once a quit came or nobody is at the desk, for a bounded time only.
// False when it stayed.
bool FWUpdater::waitForDropOff() {
    const auto began = std::chrono::steady_clock::now();
    while (stillHeld(procedureAdoption)) {
        const auto waited = std::chrono::steady_clock::now() - began;
        if ((quitRequested && waited >= platform::scaled(kClosedDropOff)) ||
            (unattended && waited >= platform::scaled(kUnattendedDropOff)))
            return false;
        Sleep(kDropOffPollMilliseconds);
    }
    return true;
}

void FWUpdater::waitForDeviceReturn() {
    for (int polls = 0; polls < kReturnPolls && !heldIsProcedureDevice(); ++polls)
        Sleep(kReturnPollMilliseconds);
}

bool FWUpdater::heldIsProcedureDevice() {
    std::lock_guard lock(deviceLock);
    return device != nullptr && identityOf(*device).sameDevice(procedureDevice);
}

// The returned device becomes the procedure's device; prepared and identified on this thread.
// Its reported version, trimmed; nothing when it has left again or its version could not be
// read: neither is a verdict on the update.
std::optional<KWString> FWUpdater::identifyReturnedDevice() {
    std::lock_guard lock(deviceLock);
    USBDevice* returned = device;
    if (returned == nullptr || !identityOf(*returned).sameDevice(procedureDevice))
        return std::nullopt;
    procedureAdoption = adoptions;
    returned->prepareFirmwareUpdate();
    deviceVersion = QvVersion{};
    loadFirmwareVersionFromDevice();
    KWString reported = reportedVersionText(deviceVersion);
    // A version that could not be read tells nothing of what the device runs.
    if (reported.getLength() == 0)
        return std::nullopt;
    procedureRecord.firmwareAfter = versionWithLetter(deviceVersion);
    return reported;
}

// The outcome's message: the text the person reads, translated.
KWString FWUpdater::outcomeMessage(const FWUpdateEnd& end) const {
    KWString text;
    switch (end.outcome) {
    case FWUpdateOutcome::confirmed:
    case FWUpdateOutcome::confirmedLate:
        text.printf(tr("Update to version %s successful. Unplug the device now."),
                    end.reported.c_str());
        break;
    case FWUpdateOutcome::cancelled:
        text.printf(tr("Update cancelled. The device keeps its firmware %s."),
                    procedureRecord.firmwareBefore.c_str());
        break;
    case FWUpdateOutcome::failed:
    case FWUpdateOutcome::notSuitable:
        text.assign(tr(kFlashFailed));
        break;
    case FWUpdateOutcome::notReturned:
        text.assign(tr(kResetFailed));
        break;
    case FWUpdateOutcome::wrongVersion:
        text.assign(tr(kUpdateFailed));
        break;
    }
    return text;
}

// The history and the observer get the record before the messages, which may wait long for a
// person. A quit ends every wait for one (callDoModalMessage).
void FWUpdater::showOutcome(const FWUpdateEnd& end) {
    changeStage(FWUpdateStage::outcomeShown);
    const KWString message = outcomeMessage(end);
    finishRecord(end, message);
    // The person may have turned to other work during the update.
    NotifyInBackground(window, message);
    switch (end.outcome) {
    case FWUpdateOutcome::notSuitable:
        callDoModalMessage(tr(kNotSuitable), true, false);
        callDoModalMessage(message, true, true);
        break;
    case FWUpdateOutcome::failed:
        showFailureDescription(end.description);
        callDoModalMessage(message, true, true);
        break;
    case FWUpdateOutcome::notReturned:
        callDoModalMessage(message, true, false);
        break;
    case FWUpdateOutcome::confirmed:
    case FWUpdateOutcome::confirmedLate:
    case FWUpdateOutcome::wrongVersion:
    case FWUpdateOutcome::cancelled:
        callDoModalMessage(message, true, true);
        break;
    }
}

// What failed, for a readable moment before the failure message, and on standard error.
void FWUpdater::showFailureDescription(const std::string& description) {
    if (description.empty())
        return;
    std::fprintf(stderr, "%s\n", oneLine(description).c_str());
    // Its own message, which the failure message takes over.
    status.beginMessage(description.c_str());
    Sleep(static_cast<int>(kMessageReadable.count()));
}

void FWUpdater::endProcedure() {
    _fwUpdateSetRegVal(1);
    button10.EnableWindow(true);
    bool quit = false;
    {
        std::lock_guard lock(deviceLock);
        enterStage(FWUpdateStage::idle);
        quit = quitRequested;
    }
    reportStages();
    platform::RunLoop::main().post([this, quit, token = std::weak_ptr<bool>(alive)] {
        if (token.expired())
            return;
        if (quit)
            QuitApplicationEventLoop();
        else
            adoptPassedOver();
    });
}

void FWUpdater::startRecord() {
    procedureRecord = FWUpdateRecord{};
    procedureRecord.start = std::chrono::system_clock::now();
    std::lock_guard lock(deviceLock);
    procedurePhase.reset();
    if (const auto model = qvmodel::byProductId(deviceDescriptor.productId))
        procedureRecord.model = model->name;
    procedureRecord.serial = procedureDevice.serial;
    procedureRecord.port = procedureDevice.port;
    procedureRecord.firmwareBefore = versionWithLetter(deviceVersion);
    procedureRecord.image = versionWithLetter(imageVersion);
}

// Under deviceLock.
void FWUpdater::endPhase() {
    if (!procedurePhase)
        return;
    procedureRecord.phases[static_cast<std::size_t>(*procedurePhase)] =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                              phaseBegan);
    procedurePhase.reset();
}

// What failed is recorded as the person read it: the cause when one is known, else the message.
void FWUpdater::finishRecord(const FWUpdateEnd& end, const KWString& message) {
    procedureRecord.outcome = end.outcome;
    if (end.outcome != FWUpdateOutcome::confirmed)
        procedureRecord.description =
            oneLine(end.description.empty() ? std::string(message) : end.description);
    history.append(procedureRecord, stderr);
    if (observer != nullptr)
        observer->outcomeKnown(procedureRecord);
}
