#include "emulator/daemon/EventHub.h"

#include "driver/wire/WireLimits.h"

#include <algorithm>

namespace emulator::daemon {

void EventHub::subscribe(std::shared_ptr<Outbox> outbox) {
    {
        // The snapshot and the registration share one hold of the lock; a service published
        // between the two would reach the client in neither.
        std::lock_guard lock(mutex_);
        outbox->put(driver::wire::encode(driver::wire::ServicesPresent{present_}));
        subscribers_.push_back(std::move(outbox));
    }
    wake_.signal();
}

void EventHub::unsubscribe(const std::shared_ptr<Outbox>& outbox) {
    std::lock_guard lock(mutex_);
    std::erase(subscribers_, outbox);
}

void EventHub::servicesPublished(const std::vector<driver::PublishedService>& services) {
    driver::wire::ServicesPublished message;
    for (const auto& service : services)
        message.services.push_back(
            {service.id, service.className, service.serialNumber, service.locationID});
    std::lock_guard lock(mutex_);
    present_.insert(present_.end(), message.services.begin(), message.services.end());
    broadcast(message);
}

void EventHub::servicesTerminated(const std::vector<driver::ServiceId>& services) {
    std::lock_guard lock(mutex_);
    std::erase_if(present_, [&](const driver::wire::Service& each) {
        return std::find(services.begin(), services.end(), each.id) != services.end();
    });
    broadcast(driver::wire::ServicesTerminated{services});
}

void EventHub::serviceMessage(driver::ServiceId service, std::uint32_t messageType,
                              const std::vector<std::uint32_t>& argument) {
    // The driver's own messages carry two words; a longer argument is cut to what the wire takes.
    const auto words = std::min(argument.size(), driver::wire::kMaxMessageWords);
    driver::wire::ServiceMessage message{
        service,
        messageType,
        {argument.begin(), argument.begin() + static_cast<std::ptrdiff_t>(words)}};
    std::lock_guard lock(mutex_);
    broadcast(message);
}

// The caller holds mutex_, which is not recursive, so it is not locked again here.
void EventHub::broadcast(const driver::wire::DaemonMessage& message) {
    if (subscribers_.empty())
        return;
    const std::vector<std::uint8_t> frame = driver::wire::encode(message);
    for (const auto& outbox : subscribers_)
        outbox->put(frame);
    wake_.signal();
}

} // namespace emulator::daemon
