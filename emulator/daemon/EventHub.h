#pragma once

#include "driver/DriverBackend.h"
#include "driver/wire/DaemonMessage.h"
#include "emulator/daemon/Outbox.h"
#include "platform/WakeEvent.h"

#include <memory>
#include <mutex>
#include <vector>

namespace emulator::daemon {

// The daemon's subscriber to the emulated driver: keeps the services present, as the events told
// them, and hands every event to the subscribed clients' outboxes, waking the daemon's loop to
// send them. A client that subscribes is first given the services present, then every change
// after them, so that it sees each change exactly once.
//
// It must be subscribed to the driver before the first device is plugged.
class EventHub final : public driver::DriverEvents {
public:
    explicit EventHub(const platform::WakeEvent& wake) : wake_(wake) {}

    void subscribe(std::shared_ptr<Outbox> outbox);
    void unsubscribe(const std::shared_ptr<Outbox>& outbox);

    // DriverEvents.
    void servicesPublished(const std::vector<driver::PublishedService>& services) override;
    void servicesTerminated(const std::vector<driver::ServiceId>& services) override;
    void serviceMessage(driver::ServiceId service, std::uint32_t messageType,
                        const std::vector<std::uint32_t>& argument) override;

private:
    void broadcast(const driver::wire::DaemonMessage& message);

    const platform::WakeEvent& wake_;
    std::mutex mutex_;
    std::vector<driver::wire::Service> present_;
    std::vector<std::shared_ptr<Outbox>> subscribers_;
};

} // namespace emulator::daemon
