#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace driver::wire {

// What a client sends the daemon. The first message of every connection is a Hello; requests
// carry a number that the daemon's answer repeats.

// Opens the conversation. A subscriber is sent the services present and then every change.
struct Hello {
    bool subscribe = false;
    bool operator==(const Hello&) const = default;
};

// The driver backend's calls.
struct OpenConnection {
    std::uint32_t request = 0;
    std::uint64_t service = 0;
    std::uint32_t type = 0;
    bool operator==(const OpenConnection&) const = default;
};
struct CloseConnection {
    std::uint64_t connection = 0;
    bool operator==(const CloseConnection&) const = default;
};
struct CallMethod {
    std::uint32_t request = 0;
    std::uint64_t connection = 0;
    std::uint32_t selector = 0;
    // The room the caller has for the answer; at most kMaxData.
    std::uint32_t outputRoom = 0;
    std::vector<std::uint8_t> input;
    bool operator==(const CallMethod&) const = default;
};

// The control command line's requests.
struct PlugNew {
    std::uint32_t request = 0;
    std::uint16_t productId = 0;
    std::string firmware; // release text, "1.00"
    char letter = 'A';
    std::uint32_t driverVersion = 0; // packed as command 22 answers it
    std::string serialNumber;        // empty: the daemon chooses one
    std::uint32_t port = 0;          // 0: the daemon chooses one
    bool operator==(const PlugNew&) const = default;
};
struct PlugIn {
    std::uint32_t request = 0;
    std::uint32_t device = 0;
    bool operator==(const PlugIn&) const = default;
};
struct Unplug {
    std::uint32_t request = 0;
    std::uint32_t device = 0;
    bool operator==(const Unplug&) const = default;
};
struct UnplugAll {
    std::uint32_t request = 0;
    bool operator==(const UnplugAll&) const = default;
};
struct ArmFault {
    std::uint32_t request = 0;
    std::uint32_t device = 0;
    std::string kind; // the fault's command-line name, "fail-write"
    std::uint32_t number = 0;
    std::uint8_t byteOffset = 0;
    std::string version; // return-version: the release text
    char letter = 0;     // return-version: 0 keeps the device's letter
    bool operator==(const ArmFault&) const = default;
};
struct ClearFaults {
    std::uint32_t request = 0;
    std::uint32_t device = 0;
    bool operator==(const ClearFaults&) const = default;
};
struct Notify {
    std::uint32_t request = 0;
    std::uint32_t device = 0;
    bool operator==(const Notify&) const = default;
};
struct StatusQuery {
    std::uint32_t request = 0;
    bool operator==(const StatusQuery&) const = default;
};

using ClientMessage =
    std::variant<Hello, OpenConnection, CloseConnection, CallMethod, PlugNew, PlugIn, Unplug,
                 UnplugAll, ArmFault, ClearFaults, Notify, StatusQuery>;

// The whole frame, length prefix included.
[[nodiscard]] std::vector<std::uint8_t> encode(const ClientMessage& message);
// One frame's body; nothing when it is not exactly one well-formed client message.
[[nodiscard]] std::optional<ClientMessage> decodeClientMessage(std::span<const std::uint8_t> body);

} // namespace driver::wire
