#pragma once

#include "driver/DriverBackend.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace platform::iokit::testing {

// A driver backend scripted by the test: it plugs and unplugs services, sends interest messages
// and answers method calls with a handler the test gives it. Linking it defines driverBackend().
class FakeDriverBackend final : public DriverBackend {
public:
    // Answers one method call: `output` is the room, `outputSize` is set to the answer's size.
    using MethodHandler = std::function<Status(
        ServiceId service, std::uint32_t selector, std::span<const std::byte> input,
        std::span<std::byte> output, std::size_t& outputSize)>;

    struct Call {
        ServiceId service;
        std::uint32_t selector;
        std::vector<std::byte> input;
    };

    static FakeDriverBackend& instance();

    // Publishes services together (one report) and returns their ids in the same order. The
    // services have no identity (no serial number, location 0) unless one is given.
    std::vector<ServiceId> plug(const std::vector<std::string>& classNames);
    ServiceId plug(const std::string& className) { return plug(std::vector{className}).front(); }
    ServiceId plug(const std::string& className, const std::string& serialNumber,
                   std::uint32_t locationID);
    void unplug(const std::vector<ServiceId>& services);
    void unplug(ServiceId service) { unplug(std::vector{service}); }
    void sendMessage(ServiceId service, std::uint32_t messageType,
                     const std::vector<std::uint32_t>& argument);

    void setMethodHandler(MethodHandler handler);
    void setOpenStatus(Status status);
    // Runs inside services(), before the list is returned: for races with the subscription.
    void setServicesHook(std::function<void()> hook);

    std::vector<Call> calls() const;
    std::size_t openConnections() const;
    // Unplugs everything and forgets the script and the calls.
    void reset();

    // DriverBackend
    void subscribe(DriverEvents* events) override;
    std::vector<PublishedService> services() override;
    Status openConnection(ServiceId service, std::uint32_t type, ConnectionId& connection) override;
    void closeConnection(ConnectionId connection) override;
    Status callStructureMethod(ConnectionId connection, std::uint32_t selector, const void* input,
                               std::size_t inputSize, void* output,
                               std::size_t* outputSize) override;

private:
    struct Connection {
        ConnectionId id;
        ServiceId service;
    };

    FakeDriverBackend() = default;

    // Gives the services their ids and publishes them.
    std::vector<ServiceId> publish(std::vector<PublishedService> services);

    // Held while reporting, so that reports go out one at a time and in order.
    std::mutex reportMutex_;
    mutable std::mutex mutex_;
    DriverEvents* events_ = nullptr;
    std::vector<PublishedService> present_;
    std::vector<Connection> connections_;
    std::vector<Call> calls_;
    MethodHandler handler_;
    std::function<void()> servicesHook_;
    Status openStatus_ = kStatusSuccess;
    ServiceId nextService_ = 100;
    ConnectionId nextConnection_ = 1;
};

} // namespace platform::iokit::testing
