#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform::iokit {

// The seam between the IOKit stand-in and whatever plays the kernel driver: the emulator linked
// into the process, or a client of the emulated driver daemon. Exactly one backend is linked into
// an executable; `driverBackend()` returns it.

// A backend's name for one published service. A service that terminates never comes back under
// the same id: a device that returns is a new service.
using ServiceId = std::uint64_t;
using ConnectionId = std::uint64_t;

struct PublishedService {
    ServiceId id;
    std::string className;
};

// Results of the backend's calls, in IOKit's own kern_return_t values.
using Status = std::int32_t;
constexpr Status kStatusSuccess = 0;
constexpr Status kStatusError = static_cast<Status>(0xE00002BC);         // general error
constexpr Status kStatusNotAttached = static_cast<Status>(0xE00002D9);   // service has gone
constexpr Status kStatusBadArgument = static_cast<Status>(0xE00002C2);   // malformed call
constexpr Status kStatusNotResponding = static_cast<Status>(0xE00002ED); // no driver answers

// What a backend reports. Calls may come from any thread, one at a time and in the order the
// changes happened; the stand-in carries them to the run loops that asked for them.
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

    // Starts reporting changes to `events` (null stops it). Services present at the time are not
    // reported here; `services()` lists them.
    virtual void subscribe(DriverEvents* events) = 0;
    // The services present now, in publication order.
    virtual std::vector<PublishedService> services() = 0;

    // Opens a user-client connection of `type` on a service.
    virtual Status openConnection(ServiceId service, std::uint32_t type,
                                  ConnectionId& connection) = 0;
    virtual void closeConnection(ConnectionId connection) = 0;
    // A structure-in, structure-out method call. On entry `*outputSize` is the room at `output`;
    // on success it is the size the driver answered with (never more than the room).
    virtual Status callStructureMethod(ConnectionId connection, std::uint32_t selector,
                                       const void* input, std::size_t inputSize, void* output,
                                       std::size_t* outputSize) = 0;
};

// The backend linked into this executable.
DriverBackend& driverBackend();

} // namespace platform::iokit
