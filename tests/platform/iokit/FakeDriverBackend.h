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
class FakeDriverBackend final : public driver::DriverBackend {
public:
    // Answers one method call: `output` is the room, `outputSize` is set to the answer's size.
    using MethodHandler = std::function<driver::Status(
        driver::ServiceId service, std::uint32_t selector, std::span<const std::byte> input,
        std::span<std::byte> output, std::size_t& outputSize)>;

    struct Call {
        driver::ServiceId service;
        std::uint32_t selector;
        std::vector<std::byte> input;
    };

    static FakeDriverBackend& instance();

    // Publishes services together (one report) and returns their ids in the same order. The
    // services have no identity (no serial number, location 0) unless one is given.
    std::vector<driver::ServiceId> plug(const std::vector<std::string>& classNames);
    driver::ServiceId plug(const std::string& className) {
        return plug(std::vector{className}).front();
    }
    driver::ServiceId plug(const std::string& className, const std::string& serialNumber,
                           std::uint32_t locationID);
    void unplug(const std::vector<driver::ServiceId>& services);
    void unplug(driver::ServiceId service) { unplug(std::vector{service}); }
    void sendMessage(driver::ServiceId service, std::uint32_t messageType,
                     const std::vector<std::uint32_t>& argument);

    void setMethodHandler(MethodHandler handler);
    void setOpenStatus(driver::Status status);
    // Runs inside services(), before the list is returned: for races with the subscription.
    void setServicesHook(std::function<void()> hook);

    std::vector<Call> calls() const;
    std::size_t openConnections() const;
    // Unplugs everything and forgets the script and the calls.
    void reset();

    // DriverBackend
    void subscribe(driver::DriverEvents* events) override;
    std::vector<driver::PublishedService> services() override;
    driver::DriverReach reach() override { return {}; }
    driver::Status openConnection(driver::ServiceId service, std::uint32_t type,
                                  driver::ConnectionId& connection) override;
    void closeConnection(driver::ConnectionId connection) override;
    driver::Status callStructureMethod(driver::ConnectionId connection, std::uint32_t selector,
                                       const void* input, std::size_t inputSize, void* output,
                                       std::size_t* outputSize) override;

private:
    struct Connection {
        driver::ConnectionId id;
        driver::ServiceId service;
    };

    FakeDriverBackend() = default;

    // Gives the services their ids and publishes them.
    std::vector<driver::ServiceId> publish(std::vector<driver::PublishedService> services);

    // Held while reporting, so that reports go out one at a time and in order.
    std::mutex reportMutex_;
    mutable std::mutex mutex_;
    driver::DriverEvents* events_ = nullptr;
    std::vector<driver::PublishedService> present_;
    std::vector<Connection> connections_;
    std::vector<Call> calls_;
    MethodHandler handler_;
    std::function<void()> servicesHook_;
    driver::Status openStatus_ = driver::kStatusSuccess;
    driver::ServiceId nextService_ = 100;
    driver::ConnectionId nextConnection_ = 1;
};

} // namespace platform::iokit::testing
