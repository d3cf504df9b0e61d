#pragma once

#include "driver/DriverReach.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace driver {

// The seam between the IOKit stand-in and whatever plays the kernel driver: the emulator linked
// into the process, or a client of the emulated driver daemon.
//
// Each backend is its own object library (emulator_inproc, iokit_socket, and the tests' iokit_fake)
// that defines `driverBackend()`; exactly one is linked into an executable, directly (not
// through another library), so that its definition is always part of the link.
//
// Call-backs: a DriverEvents handler may call `subscribe`, `services` and `closeConnection`,
// which never wait for the driver. `openConnection` and `callStructureMethod` wait for the
// driver's answer, which over the socket only the delivering thread could read: called from a
// handler, both driver backends fail them at once with kStatusNotResponding, so that no handler
// can deadlock. A handler that needs the driver posts the work to another thread (the stand-in's
// run loops do).

// A backend's name for one published service. A service that terminates never comes back under
// the same id: a device that returns is a new service.
using ServiceId = std::uint64_t;
using ConnectionId = std::uint64_t;

// A device's USB serial number as a backend publishes it: printable ASCII, at most this many
// characters.
constexpr std::size_t kMaxSerialNumber = 31;
[[nodiscard]] constexpr bool isSerialNumber(std::string_view text) {
    if (text.empty() || text.size() > kMaxSerialNumber)
        return false;
    for (const char c : text)
        if (c < 0x20 || c > 0x7E)
            return false;
    return true;
}

// One published service and the identity of the device behind it. A device keeps its serial
// number and its location when it leaves and returns (a re-plug, or unplugged and plugged back
// in), so that they tell the device that left from any other: no two devices present at once
// have the same serial number, or the same location, when they have one.
struct PublishedService {
    ServiceId id;
    std::string className;
    // Empty for a device that has none; otherwise `isSerialNumber`.
    std::string serialNumber{};
    // Its place on the bus, the registry's "locationID"; 0 for a device whose place is not known.
    std::uint32_t locationID = 0;
};

// Results of the backend's calls, in IOKit's own kern_return_t values.
using Status = std::int32_t;
constexpr Status kStatusSuccess = 0;
constexpr Status kStatusError = static_cast<Status>(0xE00002BC);         // general error
constexpr Status kStatusNotAttached = static_cast<Status>(0xE00002D9);   // service has gone
constexpr Status kStatusBadArgument = static_cast<Status>(0xE00002C2);   // malformed call
constexpr Status kStatusNotResponding = static_cast<Status>(0xE00002ED); // no driver answers
// The device's update is granted to another client.
constexpr Status kStatusExclusiveAccess = static_cast<Status>(0xE00002C5);

// What a backend reports. Calls come from a thread of the backend's (the in-process emulator:
// the thread that made the change, or its timer thread; the socket client: its reader thread),
// one at a time and in the order the changes happened; the stand-in carries them to the run
// loops that asked for them. A handler may call back into the backend only as the header's
// opening says.
class DriverEvents {
public:
    virtual ~DriverEvents() = default;
    // Services that appeared together, in the order a publish iterator yields them.
    virtual void servicesPublished(const std::vector<PublishedService>& services) = 0;
    virtual void servicesTerminated(const std::vector<ServiceId>& services) = 0;
    // A general-interest message of a service; `argument` holds the words the message points to
    // (empty for a message without an argument).
    virtual void serviceMessage(ServiceId service, std::uint32_t messageType,
                                const std::vector<std::uint32_t>& argument) = 0;
};

class DriverBackend {
public:
    virtual ~DriverBackend() = default;

    // Any thread, also a handler's. Starts reporting changes to `events` (null stops it).
    // Services present at the time are not reported here; `services()` lists them. Once it
    // returns, the old subscriber is not called again (from inside a handler: once that handler
    // has returned). Cannot fail.
    virtual void subscribe(DriverEvents* events) = 0;
    // Any thread, also a handler's. The services present now, in publication order; none while
    // no driver answers. Cannot fail.
    virtual std::vector<PublishedService> services() = 0;
    // Any thread, also a handler's. Whether a driver answers now; never waits.
    virtual DriverReach reach() = 0;

    // Any thread but a handler's. Opens a user-client connection of `type` on a service, and
    // waits for the driver's answer. Fails with kStatusNotAttached or kStatusBadArgument for a
    // service that is not present (the in-process emulator answers kStatusBadArgument for an id
    // it never handed out), kStatusBadArgument for a type the driver does not take,
    // kStatusNotResponding while no driver answers (or when called from a handler), kStatusError
    // for an answer that makes no sense; `connection` is set on success only.
    virtual Status openConnection(ServiceId service, std::uint32_t type,
                                  ConnectionId& connection) = 0;
    // Any thread, also a handler's. Closes a connection; one unknown or already closed is left
    // alone. Does not wait for the driver and cannot fail.
    virtual void closeConnection(ConnectionId connection) = 0;
    // Any thread but a handler's. A structure-in, structure-out method call, waiting for the
    // driver's answer. On entry `*outputSize` is the room at `output`; on success it is the size
    // the driver answered with (never more than the room), and `output` holds the answer (it may
    // be `input`). Fails with kStatusBadArgument for a null pointer, an unknown connection, a
    // selector or sizes the driver does not take; kStatusNotAttached once the connection's
    // service has terminated; kStatusNotResponding while no driver answers (over the socket:
    // also a driver that let the call time out) or when called from a handler; kStatusError (or
    // a status of the command's own) for a failed command, and kStatusError for an answer larger
    // than the room. On failure `output` and `*outputSize` are unchanged.
    virtual Status callStructureMethod(ConnectionId connection, std::uint32_t selector,
                                       const void* input, std::size_t inputSize, void* output,
                                       std::size_t* outputSize) = 0;
};

// The backend linked into this executable.
DriverBackend& driverBackend();

} // namespace driver
