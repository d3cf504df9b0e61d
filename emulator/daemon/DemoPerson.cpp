#include "emulator/daemon/DemoPerson.h"

#include "driver/QVE_DriverCommand.h"
#include "emulator/DispatchRecord.h"

#include <cstring>
#include <optional>

namespace emulator::daemon {

namespace {

std::optional<DeviceStatus> deviceOn(const EmulatedDriver& driver, driver::ServiceId service) {
    for (DeviceStatus& status : driver.devices())
        if (status.service == service)
            return std::move(status);
    return std::nullopt;
}

} // namespace

DemoPerson::DemoPerson(EmulatedDriver& driver, std::chrono::milliseconds unplugDelay,
                       std::chrono::milliseconds plugBackDelay)
    : driver_(driver), unplugDelay_(unplugDelay), plugBackDelay_(plugBackDelay) {}

void DemoPerson::observe(driver::ServiceId service, std::span<const std::uint8_t> record) {
    if (record.size() != kDispatchRecordSize)
        return;
    std::uint32_t command;
    std::memcpy(&command, record.data(), sizeof command);
    if (command != QVE_ReadFirmwareVersion && command != QVE_UsbRequest)
        return;
    const auto device = deviceOn(driver_, service);
    if (!device)
        return;
    if (command == QVE_UsbRequest) {
        const ControlRequest request =
            DispatchRecord(record.data()).controlRequest(requestLayoutFor(device->driverVersion));
        if (request.kind() == RequestKind::commit) {
            std::lock_guard lock(mutex_);
            committed_[device->id] = service;
        }
        return;
    }
    {
        std::lock_guard lock(mutex_);
        const auto found = committed_.find(device->id);
        if (found == committed_.end() || found->second == service)
            return;
        committed_.erase(found);
    }
    confirmed(device->id);
}

std::size_t DemoPerson::pendingActions() const {
    return timer_.pending();
}

void DemoPerson::confirmed(DeviceId device) {
    timer_.schedule(unplugDelay_, [this, device] {
        driver_.unplug(device);
        // Scheduled from within the first task, so this delay counts from the unplug: with the
        // defaults, 3000 ms and then 2000 ms more.
        timer_.schedule(plugBackDelay_, [this, device] { driver_.plugIn(device); });
    });
}

} // namespace emulator::daemon
