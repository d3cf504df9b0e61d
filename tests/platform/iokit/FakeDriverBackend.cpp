/*
 * Stands in for the driver layer with services, connections and method answers kept in memory.
 * Changes to the services and messages go to the one subscribed listener, while connections and
 * calls work on the same state from the other side. Two mutexes guard this: reportMutex_ keeps
 * reports in order and is taken first, mutex_ protects the fields. Listener, hook and handler all
 * run with mutex_ released, so they may call back into the backend, but a listener must not plug,
 * unplug, send or subscribe during a report, as its thread already holds reportMutex_.
 */
#include "tests/platform/iokit/FakeDriverBackend.h"

#include <algorithm>
#include <cstring>
#include <utility>

driver::DriverBackend& driver::driverBackend() {
    return platform::iokit::testing::FakeDriverBackend::instance();
}

namespace platform::iokit::testing {

FakeDriverBackend& FakeDriverBackend::instance() {
    static FakeDriverBackend backend;
    return backend;
}

std::vector<driver::ServiceId> FakeDriverBackend::plug(const std::vector<std::string>& classNames) {
    std::vector<driver::PublishedService> services;
    for (const std::string& name : classNames)
        services.push_back({0, name});
    return publish(std::move(services));
}

driver::ServiceId FakeDriverBackend::plug(const std::string& className,
                                          const std::string& serialNumber,
                                          std::uint32_t locationID) {
    return publish({{0, className, serialNumber, locationID}}).front();
}

std::vector<driver::ServiceId>
FakeDriverBackend::publish(std::vector<driver::PublishedService> services) {
    std::lock_guard report(reportMutex_);
    driver::DriverEvents* events;
    {
        std::lock_guard lock(mutex_);
        // Ids are given under the lock and count up: the first two services plugged together get
        // 100 and 101. The counter is not rewound by reset, so a stale id never matches a later
        // service.
        for (driver::PublishedService& service : services)
            service.id = nextService_++;
        present_.insert(present_.end(), services.begin(), services.end());
        events = events_;
    }
    // Without a listener nothing is reported, but the services are already in present_ and a later
    // services() lists them.
    if (events)
        events->servicesPublished(services);
    std::vector<driver::ServiceId> ids;
    for (const driver::PublishedService& service : services)
        ids.push_back(service.id);
    return ids;
}

void FakeDriverBackend::unplug(const std::vector<driver::ServiceId>& services) {
    std::lock_guard report(reportMutex_);
    driver::DriverEvents* events;
    {
        std::lock_guard lock(mutex_);
        // Only present_ shrinks: a connection to a removed service stays until it is closed or
        // reset, and ids that were not present are still reported as terminated.
        std::erase_if(present_, [&](const driver::PublishedService& service) {
            return std::ranges::find(services, service.id) != services.end();
        });
        events = events_;
    }
    if (events)
        events->servicesTerminated(services);
}

void FakeDriverBackend::sendMessage(driver::ServiceId service, std::uint32_t messageType,
                                    const std::vector<std::uint32_t>& argument) {
    std::lock_guard report(reportMutex_);
    driver::DriverEvents* events;
    {
        std::lock_guard lock(mutex_);
        events = events_;
    }
    if (events)
        events->serviceMessage(service, messageType, argument);
}

void FakeDriverBackend::setMethodHandler(MethodHandler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

void FakeDriverBackend::setOpenStatus(driver::Status status) {
    std::lock_guard lock(mutex_);
    openStatus_ = status;
}

void FakeDriverBackend::setServicesHook(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    servicesHook_ = std::move(hook);
}

std::vector<FakeDriverBackend::Call> FakeDriverBackend::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::size_t FakeDriverBackend::openConnections() const {
    std::lock_guard lock(mutex_);
    return connections_.size();
}

void FakeDriverBackend::reset() {
    std::vector<driver::ServiceId> all;
    {
        std::lock_guard lock(mutex_);
        for (const driver::PublishedService& service : present_)
            all.push_back(service.id);
    }
    // Called with mutex_ released, because unplug takes both mutexes itself. The script is cleared
    // only afterwards, so a listener reacting to the report still finds its connections and
    // handler.
    if (!all.empty())
        unplug(all);
    std::lock_guard lock(mutex_);
    connections_.clear();
    calls_.clear();
    handler_ = nullptr;
    servicesHook_ = nullptr;
    openStatus_ = driver::kStatusSuccess;
}

void FakeDriverBackend::subscribe(driver::DriverEvents* events) {
    // Waits for a report in progress, so once this returns the previous listener hears nothing
    // more.
    std::lock_guard report(reportMutex_);
    std::lock_guard lock(mutex_);
    events_ = events;
}

std::vector<driver::PublishedService> FakeDriverBackend::services() {
    std::function<void()> hook;
    {
        std::lock_guard lock(mutex_);
        // Taking the hook out makes it run once, and keeps a services() call made from within it
        // from running it again.
        hook = std::exchange(servicesHook_, nullptr);
    }
    // A snapshot taken before the hook's changes, as a slow backend would return it.
    std::vector<driver::PublishedService> snapshot;
    {
        std::lock_guard lock(mutex_);
        snapshot = present_;
    }
    // If 100 is present and the hook plugs 101, the listener hears of 101 but the list returned
    // holds only 100.
    if (hook)
        hook();
    return snapshot;
}

driver::Status FakeDriverBackend::openConnection(driver::ServiceId service, std::uint32_t,
                                                 driver::ConnectionId& connection) {
    std::lock_guard lock(mutex_);
    // A scripted failure wins even over an unknown service; on either failure `connection` is left
    // untouched.
    if (openStatus_ != driver::kStatusSuccess)
        return openStatus_;
    if (std::ranges::find(present_, service, &driver::PublishedService::id) == present_.end())
        return driver::kStatusNotAttached;
    connection = nextConnection_++;
    connections_.push_back({connection, service});
    return driver::kStatusSuccess;
}

void FakeDriverBackend::closeConnection(driver::ConnectionId connection) {
    std::lock_guard lock(mutex_);
    std::erase_if(connections_, [&](const Connection& open) { return open.id == connection; });
}

driver::Status FakeDriverBackend::callStructureMethod(driver::ConnectionId connection,
                                                      std::uint32_t selector, const void* input,
                                                      std::size_t inputSize, void* output,
                                                      std::size_t* outputSize) {
    MethodHandler handler;
    driver::ServiceId service;
    std::vector<std::byte> in(inputSize);
    // An empty input may come with a null pointer, which memcpy must not be given.
    if (inputSize != 0)
        std::memcpy(in.data(), input, inputSize);
    {
        std::lock_guard lock(mutex_);
        auto it = std::ranges::find(connections_, connection, &Connection::id);
        if (it == connections_.end())
            return driver::kStatusBadArgument;
        service = it->service;
        // Recorded before the handler is looked at, so a call that fails for want of one still
        // shows in calls(); one on an unknown connection does not.
        calls_.push_back({service, selector, in});
        handler = handler_;
    }
    if (!handler)
        return driver::kStatusError;
    // On entry *outputSize is the room in `output` and sizes the span; the handler then overwrites
    // it with the size of its answer.
    std::span<std::byte> out(static_cast<std::byte*>(output), *outputSize);
    return handler(service, selector, in, out, *outputSize);
}

} // namespace platform::iokit::testing
