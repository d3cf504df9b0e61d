#pragma once

#include "emulator/EmulatedDriver.h"
#include "emulator/TimerThread.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <span>

namespace emulator::daemon {

// The person at the desk, for `serve --demo`: once a device has been confirmed on its new
// firmware, it unplugs the device, as the updater's final message asks, and plugs it back a
// little later, ready for the next update.
//
// Confirmed means: the device committed an image (request 0x0B), came back as a new service (its
// re-plug), and was asked for its firmware version there (command 23). The updater asks that
// question whether the version then matches or not, and asks the user to unplug in both cases.
class DemoPerson {
public:
    static constexpr std::chrono::milliseconds kUnplugDelay{3000};
    static constexpr std::chrono::milliseconds kPlugBackDelay{2000};

    explicit DemoPerson(EmulatedDriver& driver,
                        std::chrono::milliseconds unplugDelay = kUnplugDelay,
                        std::chrono::milliseconds plugBackDelay = kPlugBackDelay);

    // A method call that the driver answered with success on `service`: the 260-byte record as
    // the client sent it.
    void observe(driver::ServiceId service, std::span<const std::uint8_t> record);

    // The unplugs and plug-backs it has in mind and has not yet finished: 0 means it does nothing
    // more until it observes the next confirmation.
    [[nodiscard]] std::size_t pendingActions() const;

private:
    void confirmed(DeviceId device);

    EmulatedDriver& driver_;
    const std::chrono::milliseconds unplugDelay_;
    const std::chrono::milliseconds plugBackDelay_;
    std::mutex mutex_;
    // Devices that committed an image, with the service they committed it on.
    std::map<DeviceId, driver::ServiceId> committed_;
    // Last: its tasks use the rest.
    TimerThread timer_;
};

} // namespace emulator::daemon
