#pragma once

#include "driver/DriverBackend.h"
#include "platform/RunLoop.h"
#include "platform/iokit/IOKitLib.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace platform::iokit {

// The state behind the IOKit calls: the handle table, the services the backend has published,
// the notification ports and their registrations. One lock guards all of it; callbacks and
// backend calls are made without it, so either may call back into IOKit.
//
// The registry subscribes to the backend before it asks for the services present, and merges the
// two, so that a change that happens in between is neither lost nor counted twice.
class IORegistry final : public driver::DriverEvents {
public:
    enum class MatchingKind { publish, terminate };

    static IORegistry& shared();

    kern_return_t newMasterPort(mach_port_t& port);
    kern_return_t deallocatePort(mach_port_name_t name);

    IONotificationPortRef createPort(mach_port_t masterPort);
    void destroyPort(IONotificationPortRef port);
    CFRunLoopSourceRef sourceOf(IONotificationPortRef port);
    void addSource(RunLoop& loop, CFRunLoopSourceRef source);
    void removeSource(RunLoop& loop, CFRunLoopSourceRef source);

    kern_return_t addMatchingNotification(IONotificationPortRef port, MatchingKind kind,
                                          const std::string& className,
                                          IOServiceMatchingCallback callback, void* refCon,
                                          io_iterator_t& notification);
    kern_return_t matchingServices(mach_port_t masterPort, const std::string& className,
                                   io_iterator_t& existing);
    io_object_t iteratorNext(io_iterator_t iterator);
    kern_return_t addInterestNotification(IONotificationPortRef port, io_service_t service,
                                          IOServiceInterestCallback callback, void* refCon,
                                          io_object_t& notification);
    CFTypeRef createProperty(io_registry_entry_t entry, const std::string& key);
    kern_return_t retain(io_object_t object);
    kern_return_t release(io_object_t object);

    kern_return_t openConnection(io_service_t service, std::uint32_t type, io_connect_t& connect);
    kern_return_t closeConnection(io_connect_t connect);
    kern_return_t callMethod(io_connect_t connect, std::uint32_t selector, const void* input,
                             std::size_t inputSize, void* output, std::size_t* outputSize);

    // DriverEvents
    void servicesPublished(const std::vector<driver::PublishedService>& services) override;
    void servicesTerminated(const std::vector<driver::ServiceId>& services) override;
    void serviceMessage(driver::ServiceId service, std::uint32_t messageType,
                        const std::vector<std::uint32_t>& argument) override;

private:
    enum class Kind { masterPort, service, iterator, interest, connection };

    // Every change the backend reports takes the next number; what it brings to each
    // registration carries it, so that a port hands out its changes in the order they happened.
    using Change = std::uint64_t;
    static constexpr Change kNoChange = UINT64_MAX;

    struct Message {
        natural_t type;
        std::vector<std::uint32_t> words;
        Change change = 0;
    };

    struct Pending {
        driver::PublishedService service;
        Change change = 0;
    };

    // A registration that delivers through a port; a plain iterator has no port.
    struct Notification {
        IONotificationPort* port = nullptr;
        std::uint64_t portSerial = 0;
        void* refCon = nullptr;
        bool deliveryPosted = false;
        // Matching notifications and plain iterators.
        MatchingKind matching = MatchingKind::publish;
        std::string className;
        std::deque<Pending> pending;
        bool armed = false;
        // Once its owner has drained it: from then on it waits for deliveries.
        bool drained = false;
        // While its callback runs: the last change that this delivery hands out (what changed
        // later came after another registration's earlier change).
        std::optional<Change> deliveringUpTo;
        IOServiceMatchingCallback matchingCallback = nullptr;
        // Interest registrations.
        driver::ServiceId service = 0;
        io_service_t serviceHandle = 0;
        std::deque<Message> messages;
        IOServiceInterestCallback interestCallback = nullptr;
    };

    struct Object {
        Kind kind;
        std::uint32_t references = 1;
        driver::PublishedService service{};  // services
        driver::ConnectionId connection = 0; // connections
        std::unique_ptr<Notification> notification;
    };

    IORegistry();
    ~IORegistry() override;

    void adoptPresent(const std::vector<driver::PublishedService>& present);
    bool isPresent(driver::ServiceId id) const;

    io_object_t insert(Object object);
    Object* find(io_object_t handle, Kind kind);
    // An object whose references IOObjectRetain and IOObjectRelease count: anything but a master
    // port or a connection, which have calls of their own.
    Object* findCounted(io_object_t handle);
    io_service_t serviceHandle(const driver::PublishedService& service);
    void releaseLocked(io_object_t handle);
    IONotificationPort* livePort(const Notification& notification) const;

    void schedule(io_object_t handle, Notification& notification);
    static bool ready(const Notification& notification);
    static Change firstChange(const Notification& notification);
    // Which registrations of a port hold back the changes of another.
    enum class Holding { readyOnly, readyOrUndrained };
    Change firstChangeElsewhere(io_object_t handle, const IONotificationPort* port,
                                Holding holding) const;
    bool yieldsNow(io_object_t handle, const Notification& notification) const;
    void deliver(io_object_t handle);
    void deliverMatching(std::unique_lock<std::mutex>& lock, io_object_t handle,
                         Notification& notification, Change upTo);
    void deliverInterest(std::unique_lock<std::mutex>& lock, Notification& notification);

    driver::DriverBackend& backend_;
    mutable std::mutex mutex_;
    std::unordered_map<io_object_t, Object> objects_;
    io_object_t nextHandle_;
    std::unordered_map<driver::ServiceId, io_service_t> serviceHandles_;
    std::set<io_object_t> notifications_;
    std::vector<driver::PublishedService> present_;
    std::map<IONotificationPort*, std::unique_ptr<IONotificationPort>> ports_;
    std::uint64_t nextPortSerial_ = 1;
    // The services present before any change count as change 0.
    Change nextChange_ = 1;
    // Only while the first list of services is being fetched: terminations seen meanwhile.
    bool starting_ = true;
    std::set<driver::ServiceId> terminatedWhileStarting_;
};

} // namespace platform::iokit
