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

    [[nodiscard]] std::vector<wire::DaemonMessage> answer(const wire::PlugNew& request);
    [[nodiscard]] std::vector<wire::DaemonMessage> answer(const wire::PlugIn& request);
    [[nodiscard]] std::vector<wire::DaemonMessage> answer(const wire::Unplug& request);
    [[nodiscard]] std::vector<wire::DaemonMessage> answer(const wire::UnplugAll& request);
    [[nodiscard]] std::vector<wire::DaemonMessage> answer(const wire::ArmFault& request);
    [[nodiscard]] std::vector<wire::DaemonMessage> answer(const wire::ClearFaults& request);
    [[nodiscard]] std::vector<wire::DaemonMessage> answer(const wire::Notify& request);
    [[nodiscard]] std::vector<wire::DaemonMessage> answer(const wire::StatusQuery& request);

private:
    std::optional<Fault> faultOf(const wire::ArmFault& request, const DeviceStatus& device,
                                 std::string& error) const;

    EmulatedDriver& driver_;
};

} // namespace emulator::daemon
