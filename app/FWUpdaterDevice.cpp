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
    if (device == nullptr && newDevice != nullptr)
        adopt(*newDevice);
    OnSelchangeComboFirmware();
}

void FWUpdater::adopt(USBDevice& newDevice) {
    std::lock_guard lock(deviceLock);
    device = &newDevice;
    newDevice.retain();
    ++adoptions;
    if (newDevice.open(true) && newDevice.getDeviceDescriptor(deviceDescriptor) &&
        newDevice.getDriverVersion(newDevice.driverVersion)) {
        if (!replugPending)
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
    if (!replugPending)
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
    held->getFirmwareVersion(version);
    deviceVersion = version;
    const std::optional<std::string_view> model = modelName(descriptor.productId);
    if (!model || !loadRom(loadBinResource(descriptor.productId))) {
        giveUpIdentifiedDevice();
        return;
    }
    // Only between updates: a procedure keeps the device it works on, the returned one included.
    if (idle && observer != nullptr &&
        !observer->deviceIdentified(*model, deviceVersion, imageVersion)) {
        giveUpIdentifiedDevice();
        return;
    }
    KWString connected;
    connected.printf(tr("%.*s - version %s(k%c) connected"), static_cast<int>(model->size()),
                     model->data(), deviceVersion.reportedText, deviceVersion.letter);
    status.showDeviceState(connected);
    flashButton.EnableWindow(true);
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
