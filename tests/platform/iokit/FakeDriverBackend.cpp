#include "tests/platform/iokit/FakeDriverBackend.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace platform::iokit {

DriverBackend& driverBackend() {
    return testing::FakeDriverBackend::instance();
}

namespace testing {

FakeDriverBackend& FakeDriverBackend::instance() {
    static FakeDriverBackend backend;
    return backend;
}

std::vector<ServiceId> FakeDriverBackend::plug(const std::vector<std::string>& classNames) {
    std::vector<PublishedService> services;
    for (const std::string& name : classNames)
        services.push_back({0, name});
    return publish(std::move(services));
}

ServiceId FakeDriverBackend::plug(const std::string& className, const std::string& serialNumber,
                                  std::uint32_t locationID) {
    return publish({{0, className, serialNumber, locationID}}).front();
}

std::vector<ServiceId> FakeDriverBackend::publish(std::vector<PublishedService> services) {
    std::lock_guard report(reportMutex_);
    DriverEvents* events;
    {
        std::lock_guard lock(mutex_);
        for (PublishedService& service : services)
            service.id = nextService_++;
        present_.insert(present_.end(), services.begin(), services.end());
        events = events_;
    }
    if (events)
        events->servicesPublished(services);
    std::vector<ServiceId> ids;
    for (const PublishedService& service : services)
        ids.push_back(service.id);
    return ids;
}

void FakeDriverBackend::unplug(const std::vector<ServiceId>& services) {
    std::lock_guard report(reportMutex_);
    DriverEvents* events;
    {
        std::lock_guard lock(mutex_);
        std::erase_if(present_, [&](const PublishedService& service) {
            return std::ranges::find(services, service.id) != services.end();
        });
        events = events_;
    }
    if (events)
        events->servicesTerminated(services);
}

void FakeDriverBackend::sendMessage(ServiceId service, std::uint32_t messageType,
                                    const std::vector<std::uint32_t>& argument) {
    std::lock_guard report(reportMutex_);
    DriverEvents* events;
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

void FakeDriverBackend::setOpenStatus(Status status) {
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
    std::vector<ServiceId> all;
    {
        std::lock_guard lock(mutex_);
        for (const PublishedService& service : present_)
            all.push_back(service.id);
    }
    if (!all.empty())
        unplug(all);
    std::lock_guard lock(mutex_);
    connections_.clear();
    calls_.clear();
    handler_ = nullptr;
    servicesHook_ = nullptr;
    openStatus_ = kStatusSuccess;
}

void FakeDriverBackend::subscribe(DriverEvents* events) {
    std::lock_guard report(reportMutex_);
    std::lock_guard lock(mutex_);
    events_ = events;
}

std::vector<PublishedService> FakeDriverBackend::services() {
    std::function<void()> hook;
    {
        std::lock_guard lock(mutex_);
        hook = std::exchange(servicesHook_, nullptr);
    }
    // A snapshot taken before the hook's changes, as a slow backend would return it.
    std::vector<PublishedService> snapshot;
    {
        std::lock_guard lock(mutex_);
        snapshot = present_;
    }
    if (hook)
        hook();
    return snapshot;
}

Status FakeDriverBackend::openConnection(ServiceId service, std::uint32_t,
                                         ConnectionId& connection) {
    std::lock_guard lock(mutex_);
    if (openStatus_ != kStatusSuccess)
        return openStatus_;
    if (std::ranges::find(present_, service, &PublishedService::id) == present_.end())
        return kStatusNotAttached;
    connection = nextConnection_++;
    connections_.push_back({connection, service});
    return kStatusSuccess;
}

void FakeDriverBackend::closeConnection(ConnectionId connection) {
    std::lock_guard lock(mutex_);
    std::erase_if(connections_, [&](const Connection& open) { return open.id == connection; });
}

Status FakeDriverBackend::callStructureMethod(ConnectionId connection, std::uint32_t selector,
                                              const void* input, std::size_t inputSize,
                                              void* output, std::size_t* outputSize) {
    MethodHandler handler;
    ServiceId service;
    std::vector<std::byte> in(inputSize);
    if (inputSize != 0)
        std::memcpy(in.data(), input, inputSize);
    {
        std::lock_guard lock(mutex_);
        auto it = std::ranges::find(connections_, connection, &Connection::id);
        if (it == connections_.end())
            return kStatusBadArgument;
        service = it->service;
        calls_.push_back({service, selector, in});
        handler = handler_;
    }
    if (!handler)
        return kStatusError;
    std::span<std::byte> out(static_cast<std::byte*>(output), *outputSize);
    return handler(service, selector, in, out, *outputSize);
}

} // namespace testing
} // namespace platform::iokit
