#pragma once

#include "driver/wire/ClientMessage.h"
#include "driver/wire/DaemonMessage.h"
#include "emulator/EmulatedDriver.h"

#include <cstddef>
#include <vector>

namespace emulator::daemon {

// The control command line's requests, carried out on the emulated driver. Every request is
// answered with a ControlDone, a refused one with the reason; a status request with one
// DeviceEntry per device before it.
class DriverControl {
public:
    // Keep what the daemon sends within the wire's limits. Every device the driver knows has a
    // port of its own, so the ports bound the devices of a status and the services of a message.
    static constexpr std::size_t kMaxFaults = driver::wire::kMaxFaultsPerDevice;
    static_assert(kLastPort <= driver::wire::kMaxServicesPerMessage);

    explicit DriverControl(EmulatedDriver& driver) : driver_(driver) {}

    [[nodiscard]] std::vector<driver::wire::DaemonMessage>
    answer(const driver::wire::PlugNew& request);
    [[nodiscard]] std::vector<driver::wire::DaemonMessage>
    answer(const driver::wire::PlugIn& request);
    [[nodiscard]] std::vector<driver::wire::DaemonMessage>
    answer(const driver::wire::Unplug& request);
    [[nodiscard]] std::vector<driver::wire::DaemonMessage>
    answer(const driver::wire::UnplugAll& request);
    [[nodiscard]] std::vector<driver::wire::DaemonMessage>
    answer(const driver::wire::ArmFault& request);
    [[nodiscard]] std::vector<driver::wire::DaemonMessage>
    answer(const driver::wire::ClearFaults& request);
    [[nodiscard]] std::vector<driver::wire::DaemonMessage>
    answer(const driver::wire::Notify& request);
    [[nodiscard]] std::vector<driver::wire::DaemonMessage>
    answer(const driver::wire::StatusQuery& request);

private:
    std::optional<Fault> faultOf(const driver::wire::ArmFault& request, const DeviceStatus& device,
                                 std::string& error) const;

    EmulatedDriver& driver_;
};

} // namespace emulator::daemon
