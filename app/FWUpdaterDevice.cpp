#include "app/FWUpdateObserver.h"
#include "app/FWUpdater.h"
#include "app/FirmwareImage.h"
#include "device/USBDevice.h"
#include "driver/QvModel.h"
#include "platform/RunLoop.h"
#include "platform/Translation.h"

#include <optional>

namespace {

// The model's name for the status line; nothing for a product ID the updater does not know.
std::optional<std::string_view> modelName(std::uint16_t productId) {
    const std::optional<qvmodel::Model> model = qvmodel::byProductId(productId);
    if (!model)
        return std::nullopt;
    return model->name;
}

// Identification reads that fail while other devices come and go are tried again: a failed read
// tells nothing of what the device runs.
constexpr int kVersionReads = 5;
constexpr int kVersionRereadMilliseconds = 20;

} // namespace

void FWUpdater::qvapiCallback(void* context, USBDevice* eventDevice, QVAPI_CBEvent event) {
    auto* updater = static_cast<FWUpdater*>(context);
    if (updater == nullptr)
        return;
    switch (event) {
    case QVAPI_DeviceAttached:
        updater->onDeviceAttached(eventDevice);
        break;
    case QVAPI_DeviceDetached:
        updater->onDeviceDetached(eventDevice);
        break;
    default:
        break;
    }
}

void FWUpdater::onDeviceAttached(USBDevice* newDevice) {
    if (!ready)
        return;
    // While the procedure waits for the device it re-plugged, only that device is taken: another
    // one that attaches meanwhile is never confirmed as the updated one, and is shown once the
    // update has ended without it.
    if (device == nullptr && newDevice != nullptr) {
        bool take = false;
        {
            std::lock_guard lock(deviceLock);
            take = !replugPending(stage) || returnedDevice(*newDevice);
        }
        if (take)
            adopt(*newDevice);
        else
            passedOver.push_back(newDevice);
    }
    OnSelchangeComboFirmware();
}

void FWUpdater::adopt(USBDevice& newDevice) {
    std::lock_guard lock(deviceLock);
    device = &newDevice;
    newDevice.retain();
    ++adoptions;
    if (newDevice.open(true) && newDevice.getDeviceDescriptor(deviceDescriptor) &&
        newDevice.getDriverVersion(newDevice.driverVersion)) {
        if (!replugPending(stage))
            newDevice.prepareFirmwareUpdate();
        loadFirmwareVersionFromDevice();
        flashButton.SetFocus();
        return;
    }
    newDevice.close();
    newDevice.release();
    deviceVersion = QvVersion{};
    device = nullptr;
    status.showNoDevice();
    flashButton.EnableWindow(false);
    button6.EnableWindow(false);
}

void FWUpdater::onDeviceDetached(USBDevice* departing) {
    std::erase(passedOver, departing);
    {
        std::lock_guard lock(deviceLock);
        detachHeld(departing);
    }
    OnSelchangeComboFirmware();
}

void FWUpdater::detachHeld(USBDevice* departing) {
    USBDevice* held = device;
    if (held == nullptr || held != departing)
        return;
    if (!replugPending(stage))
        _fwUpdateSetRegVal(1);
    // The window tells of the removal before the worker, waiting for `device` to clear, can go
    // on and show its next text.
    status.showNoDevice();
    flashButton.EnableWindow(false);
    button6.EnableWindow(false);
    progressBar.SetPos(0);
    device = nullptr;
    held->close();
    held->release();
}

void FWUpdater::loadFirmwareVersionFromDevice() {
    USBDevice* held = device;
    if (held == nullptr)
        return;
    QV_DeviceDescriptor descriptor{};
    held->getDeviceDescriptor(descriptor);
    QvVersion version;
    const bool versionRead = readFirmwareVersion(*held, version);
    deviceVersion = version;
    const std::optional<std::string_view> model = modelName(descriptor.productId);
    if (!model || !loadRom(imageFile.data())) {
        giveUpIdentifiedDevice();
        return;
    }
    // The procedure's returned device is no sighting: the attempt's own record tells of it.
    if (isIdle() && versionRead)
        lateReturns.deviceSeen(held->getSerialNumber(), versionWithLetter(deviceVersion));
    // Only between updates: a procedure keeps the device it works on, the returned one included.
    if (isIdle() && observer != nullptr &&
        !observer->deviceIdentified(*model, held->getSerialNumber(), held->getLocationID(),
                                    deviceVersion, imageVersion)) {
        giveUpIdentifiedDevice();
        return;
    }
    // A version that could not be read is said so, never shown as an empty one.
    KWString connected;
    if (versionRead)
        connected.printf(tr("%.*s - version %s(k%c) connected"), static_cast<int>(model->size()),
                         model->data(), deviceVersion.reportedText, deviceVersion.letter);
    else
        connected.printf(tr("%.*s connected; its firmware version could not be read"),
                         static_cast<int>(model->size()), model->data());
    status.showDevice(connected);
    // Without its version and letter nothing tells whether the image suits the device; a device
    // identified while an update runs waits for its end.
    flashButton.EnableWindow(versionRead && !updateRunning(stage));
    progressBar.SetPos(0);
}

void FWUpdater::giveUpIdentifiedDevice() {
    if (platform::RunLoop::isMainThread()) {
        detachHeld(device);
        return;
    }
    // The worker never releases a device: reference counts belong to the main thread, which
    // gives the device up unless it has adopted another one meanwhile.
    platform::RunLoop::main().post(
        [this, token = std::weak_ptr<bool>(alive), adoption = adoptions] {
            if (token.expired())
                return;
            {
                std::lock_guard lock(deviceLock);
                if (adoptions == adoption)
                    detachHeld(device);
            }
            OnSelchangeComboFirmware();
        });
}

// False when every read failed; `version` then holds what the last one gave.
bool FWUpdater::readFirmwareVersion(USBDevice& held, QvVersion& version) {
    for (int reads = 0; reads < kVersionReads; ++reads) {
        if (reads != 0)
            Sleep(kVersionRereadMilliseconds);
        // The packed version alone, without the device's own text, would show an empty version.
        version = QvVersion{};
        if (held.getFirmwareVersion(version) && version.reportedText[0] != '\0')
            return true;
    }
    return false;
}

FWUpdater::Identity FWUpdater::identityOf(const USBDevice& held) {
    return {held.getSerialNumber(), held.getLocationID()};
}

// Under deviceLock.
bool FWUpdater::returnedDevice(USBDevice& newDevice) const {
    return identityOf(newDevice).sameDevice(procedureDevice);
}

// What the driver names must match; a driver that names neither leaves nothing to tell devices
// apart by.
bool FWUpdater::Identity::sameDevice(const Identity& other) const {
    if (!serial.empty() && !other.serial.empty() && serial != other.serial)
        return false;
    return port == 0 || other.port == 0 || port == other.port;
}

// Main thread, once an update has ended: the first device passed over during its re-plug wait
// that is still there, when no device is held.
void FWUpdater::adoptPassedOver() {
    std::vector<USBDevice*> waiting;
    waiting.swap(passedOver);
    for (USBDevice* each : waiting)
        if (device == nullptr)
            onDeviceAttached(each);
}
