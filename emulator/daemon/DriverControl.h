#pragma once

#include "emulator/EmulatedDriver.h"
#include "emulator/wire/ClientMessage.h"
#include "emulator/wire/DaemonMessage.h"

#include <cstddef>
#include <vector>

namespace emulator::daemon {

// The control command line's requests, carried out on the emulated driver. Every request is
// answered with a ControlDone, a refused one with the reason; a status request with one
// DeviceEntry per device before it.
class DriverControl {
public:
    // Keep what the daemon sends within the wire's limits.
    static constexpr std::size_t kMaxDevices = 256;
    static constexpr std::size_t kMaxFaults = wire::kMaxFaultsPerDevice;

    explicit DriverControl(EmulatedDriver& driver) : driver_(driver) {}

    std::vector<wire::DaemonMessage> answer(const wire::PlugNew& request);
    std::vector<wire::DaemonMessage> answer(const wire::PlugIn& request);
    std::vector<wire::DaemonMessage> answer(const wire::Unplug& request);
    std::vector<wire::DaemonMessage> answer(const wire::UnplugAll& request);
    std::vector<wire::DaemonMessage> answer(const wire::ArmFault& request);
    std::vector<wire::DaemonMessage> answer(const wire::ClearFaults& request);
    std::vector<wire::DaemonMessage> answer(const wire::Notify& request);
    std::vector<wire::DaemonMessage> answer(const wire::StatusQuery& request);

private:
    std::optional<Fault> faultOf(const wire::ArmFault& request, const DeviceStatus& device,
                                 std::string& error) const;

    EmulatedDriver& driver_;
};

} // namespace emulator::daemon
