#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace driver::wire {

// What the daemon sends a client: the services and their changes to a subscriber, and the
// answers to requests, each carrying the request's number.

constexpr std::size_t kMaxServicesPerMessage = 1024;
constexpr std::size_t kMaxFaultsPerDevice = 64;

// A published service with its device's identity: a serial number (platform::iokit::
// isSerialNumber) and a location, which every service the daemon publishes has.
struct Service {
    std::uint64_t id = 0;
    std::string className;
    std::string serialNumber;
    std::uint32_t locationID = 0;
    bool operator==(const Service&) const = default;
};

// The answer to a subscribing Hello: the services present, before any change.
struct ServicesPresent {
    std::vector<Service> services;
    bool operator==(const ServicesPresent&) const = default;
};
struct ServicesPublished {
    std::vector<Service> services;
    bool operator==(const ServicesPublished&) const = default;
};
struct ServicesTerminated {
    std::vector<std::uint64_t> services;
    bool operator==(const ServicesTerminated&) const = default;
};
struct ServiceMessage {
    std::uint64_t service = 0;
    std::uint32_t messageType = 0;
    std::vector<std::uint32_t> argument; // at most kMaxMessageWords
    bool operator==(const ServiceMessage&) const = default;
};

struct ConnectionOpened {
    std::uint32_t request = 0;
    std::int32_t status = 0;
    std::uint64_t connection = 0;
    bool operator==(const ConnectionOpened&) const = default;
};
struct MethodAnswered {
    std::uint32_t request = 0;
    std::int32_t status = 0;
    std::vector<std::uint8_t> output;
    bool operator==(const MethodAnswered&) const = default;
};

// The end of a control request's answer.
struct ControlDone {
    std::uint32_t request = 0;
    bool ok = false;
    std::uint32_t device = 0; // PlugNew: the new device
    std::string error;        // when not ok
    bool operator==(const ControlDone&) const = default;
};
// One device of a status answer; the entries come before the answer's ControlDone.
struct DeviceEntry {
    std::uint32_t request = 0;
    std::uint32_t id = 0;
    std::string serialNumber; // as Service's
    std::uint32_t port = 0;
    bool plugged = false;
    std::uint16_t productId = 0;
    std::string firmware; // the text it reports
    char letter = 'A';
    bool bootLoader = false;
    std::vector<std::string> faults; // as the command line names them, "fail-write 5"
    bool operator==(const DeviceEntry&) const = default;
};

// In place of any answer to a Hello: the daemon cannot admit the client, for `reason` (not
// empty, at most kMaxText bytes), and closes the connection.
struct Refused {
    std::string reason;
    bool operator==(const Refused&) const = default;
};

using DaemonMessage =
    std::variant<ServicesPresent, ServicesPublished, ServicesTerminated, ServiceMessage,
                 ConnectionOpened, MethodAnswered, ControlDone, DeviceEntry, Refused>;

// The whole frame, length prefix included.
[[nodiscard]] std::vector<std::uint8_t> encode(const DaemonMessage& message);
// One frame's body; nothing when it is not exactly one well-formed daemon message.
[[nodiscard]] std::optional<DaemonMessage> decodeDaemonMessage(std::span<const std::uint8_t> body);

} // namespace driver::wire
