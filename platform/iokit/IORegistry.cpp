#include "platform/iokit/IORegistry.h"

#include <algorithm>
#include <utility>

// A notification port's state; its address is the IONotificationPortRef handed out.
struct IONotificationPort {
    // Taken from a counter that only rises, so a registration can tell its own port from a later
    // one allocated at the same address.
    std::uint64_t serial = 0;
    // The port holds one reference, dropped by destroyPort() or by the registry's destructor.
    CFRunLoopSource* source = nullptr;
    // Null while the source is in no run loop; events then wait in the registrations' queues until
    // addSource().
    platform::RunLoop* runLoop = nullptr;
};

namespace platform::iokit {

namespace {
// The run-loop source of a port. The port finds its way to the run loop; the source only names it.
class PortSource final : public CFRunLoopSource {
public:
    void addTo(RunLoop& loop) override { IORegistry::shared().addSource(loop, this); }
    void removeFrom(RunLoop& loop) override { IORegistry::shared().removeSource(loop, this); }
};

// Handles start well above the task port (MachPort.cpp) so the two can never be confused.
constexpr io_object_t kFirstHandle = 0x2000;
} // namespace

IORegistry& IORegistry::shared() {
    // The backend is fetched while this is built, so it outlives the registry.
    static IORegistry registry;
    return registry;
}

IORegistry::IORegistry() : backend_(driver::driverBackend()), nextHandle_(kFirstHandle) {
    // Subscribe first: a service published before the list below is taken is then in the list,
    // one published after it is reported, and one in between is both (merged once).
    backend_.subscribe(this);
    adoptPresent(backend_.services());
}

// Unsubscribes first because the loop over the ports takes no lock. With SocketDriverClient,
// subscribe() also waits for an event call in progress to return.
IORegistry::~IORegistry() {
    backend_.subscribe(nullptr);
    for (auto& [address, port] : ports_)
        CFRelease(port->source);
}

void IORegistry::adoptPresent(const std::vector<driver::PublishedService>& present) {
    std::lock_guard lock(mutex_);
    // The services listed were published before any reported meanwhile, so they come first.
    std::vector<driver::PublishedService> merged;
    for (const driver::PublishedService& service : present)
        if (!isPresent(service.id) && !terminatedWhileStarting_.contains(service.id))
            merged.push_back(service);
    merged.insert(merged.end(), present_.begin(), present_.end());
    present_ = std::move(merged);
    starting_ = false;
    terminatedWhileStarting_.clear();
}

bool IORegistry::isPresent(driver::ServiceId id) const {
    return std::ranges::any_of(
        present_, [id](const driver::PublishedService& service) { return service.id == id; });
}

io_object_t IORegistry::insert(Object object) {
    // Handle values are never reused; once the 32-bit range is used up, nothing more is handed out.
    if (nextHandle_ == 0)
        return 0;
    // The step after 0xFFFFFFFF wraps to 0, which the check above then takes as the sign that the
    // range is used up.
    const io_object_t handle = nextHandle_++;
    objects_.emplace(handle, std::move(object));
    return handle;
}

// The kind is checked too, so a handle of another sort is refused like an unknown one. The pointer
// survives later insertions, since unordered_map does not move its elements, but not the erasure
// of that entry. The caller holds mutex_.
IORegistry::Object* IORegistry::find(io_object_t handle, Kind kind) {
    auto it = objects_.find(handle);
    return it != objects_.end() && it->second.kind == kind ? &it->second : nullptr;
}

IORegistry::Object* IORegistry::findCounted(io_object_t handle) {
    auto it = objects_.find(handle);
    if (it == objects_.end() || it->second.kind == Kind::masterPort ||
        it->second.kind == Kind::connection)
        return nullptr;
    return &it->second;
}

io_service_t IORegistry::serviceHandle(const driver::PublishedService& service) {
    if (auto it = serviceHandles_.find(service.id); it != serviceHandles_.end()) {
        ++objects_.at(it->second).references;
        return it->second;
    }
    const io_service_t handle = insert(Object{Kind::service, 1, service, 0, nullptr});
    if (handle != 0)
        serviceHandles_.emplace(service.id, handle);
    return handle;
}

// The caller holds mutex_ and has made sure that the handle exists, as the iterator is used
// unchecked.
void IORegistry::releaseLocked(io_object_t handle) {
    auto it = objects_.find(handle);
    if (--it->second.references != 0)
        return;
    // Moved out before the entry is erased, because the cleanup below still reads the service id
    // and the registration.
    Object object = std::move(it->second);
    objects_.erase(it);
    switch (object.kind) {
    case Kind::service:
        serviceHandles_.erase(object.service.id);
        break;
    case Kind::iterator:
        // The event handlers look up each handle in notifications_ with objects_.at(), which
        // throws for a missing one, so both must lose it together. A plain iterator was never in
        // the set, and erasing it there does nothing.
        notifications_.erase(handle);
        break;
    case Kind::interest:
        notifications_.erase(handle);
        // Gives back the service reference taken by addInterestNotification(). The recursion ends
        // there, since releasing a service releases nothing further.
        releaseLocked(object.notification->serviceHandle);
        break;
    case Kind::masterPort:
    case Kind::connection:
        break;
    }
}

// A registration may outlive its port, so its pointer serves only as a key until the port is
// found. The serial must match as well: if port 3 was destroyed and port 7 now has its address, a
// registration made with serial 3 gets null.
IONotificationPort* IORegistry::livePort(const Notification& notification) const {
    auto it = ports_.find(notification.port);
    return it != ports_.end() && it->second->serial == notification.portSerial ? notification.port
                                                                               : nullptr;
}

kern_return_t IORegistry::newMasterPort(mach_port_t& port) {
    std::lock_guard lock(mutex_);
    // Each call makes an object of its own with one reference, and retain() refuses master ports,
    // so a single deallocatePort() ends it.
    port = insert(Object{Kind::masterPort, 1, {}, 0, nullptr});
    return port != 0 ? KERN_SUCCESS : kIOReturnNoResources;
}

kern_return_t IORegistry::deallocatePort(mach_port_name_t name) {
    std::lock_guard lock(mutex_);
    if (!find(name, Kind::masterPort))
        return KERN_INVALID_NAME;
    releaseLocked(name);
    return KERN_SUCCESS;
}

IONotificationPortRef IORegistry::createPort(mach_port_t masterPort) {
    std::lock_guard lock(mutex_);
    if (!find(masterPort, Kind::masterPort))
        return nullptr;
    auto port = std::make_unique<IONotificationPort>();
    port->serial = nextPortSerial_++;
    port->source = new PortSource;
    IONotificationPort* address = port.get();
    ports_.emplace(address, std::move(port));
    return address;
}

// Registrations made with the port stay in the table until their holders release them; livePort()
// no longer finds the port, so they deliver nothing more. An unknown port is ignored.
void IORegistry::destroyPort(IONotificationPortRef port) {
    CFRunLoopSource* source = nullptr;
    {
        std::lock_guard lock(mutex_);
        auto it = ports_.find(port);
        if (it == ports_.end())
            return;
        source = it->second->source;
        ports_.erase(it);
    }
    // Released outside the lock: mutex_ is not recursive, so any way back into the registry from
    // here would otherwise deadlock.
    CFRelease(source);
}

// No reference is added for the caller; the port keeps the one it has.
CFRunLoopSourceRef IORegistry::sourceOf(IONotificationPortRef port) {
    std::lock_guard lock(mutex_);
    auto it = ports_.find(port);
    return it != ports_.end() ? it->second->source : nullptr;
}

// A source belongs to one run loop at a time here, so adding it to a second loop moves the port. A
// source that no port owns changes nothing.
void IORegistry::addSource(RunLoop& loop, CFRunLoopSourceRef source) {
    std::lock_guard lock(mutex_);
    for (auto& [address, port] : ports_) {
        if (port->source != source)
            continue;
        port->runLoop = &loop;
        // Events may have queued up while the port had no run loop, and nothing else would post
        // them before the next event.
        for (io_object_t handle : notifications_) {
            Notification& notification = *objects_.at(handle).notification;
            if (livePort(notification) == address)
                schedule(handle, notification);
        }
    }
}

// Compares the loop as well, so that removing the source from a loop it has already left does not
// detach it from its current one.
void IORegistry::removeSource(RunLoop& loop, CFRunLoopSourceRef source) {
    std::lock_guard lock(mutex_);
    for (auto& [address, port] : ports_)
        if (port->source == source && port->runLoop == &loop)
            port->runLoop = nullptr;
}

kern_return_t IORegistry::addMatchingNotification(IONotificationPortRef port, MatchingKind kind,
                                                  const std::string& className,
                                                  IOServiceMatchingCallback callback, void* refCon,
                                                  io_iterator_t& notification) {
    std::lock_guard lock(mutex_);
    auto it = ports_.find(port);
    if (it == ports_.end())
        return kIOReturnBadArgument;
    auto registration = std::make_unique<Notification>();
    registration->port = port;
    registration->portSerial = it->second->serial;
    registration->refCon = refCon;
    registration->matching = kind;
    registration->className = className;
    registration->matchingCallback = callback;
    if (kind == MatchingKind::publish)
        for (const driver::PublishedService& service : present_)
            if (service.className == className)
                registration->pending.push_back({service, 0});
    notification = insert(Object{Kind::iterator, 1, {}, 0, std::move(registration)});
    if (notification == 0)
        return kIOReturnNoResources;
    notifications_.insert(notification);
    return kIOReturnSuccess;
}

kern_return_t IORegistry::matchingServices(mach_port_t masterPort, const std::string& className,
                                           io_iterator_t& existing) {
    std::lock_guard lock(mutex_);
    if (!find(masterPort, Kind::masterPort))
        return kIOReturnBadArgument;
    auto iterator = std::make_unique<Notification>();
    for (const driver::PublishedService& service : present_)
        if (service.className == className)
            iterator->pending.push_back({service, 0});
    existing = insert(Object{Kind::iterator, 1, {}, 0, std::move(iterator)});
    return existing != 0 ? kIOReturnSuccess : kIOReturnNoResources;
}

io_object_t IORegistry::iteratorNext(io_iterator_t iterator) {
    std::lock_guard lock(mutex_);
    Object* object = find(iterator, Kind::iterator);
    if (!object)
        return 0;
    Notification& notification = *object->notification;
    if (!notification.pending.empty() && yieldsNow(iterator, notification)) {
        const driver::PublishedService service = notification.pending.front().service;
        notification.pending.pop_front();
        return serviceHandle(service);
    }
    // Armed for the next change, which may be waiting already.
    notification.armed = true;
    notification.drained = true;
    notification.deliveringUpTo.reset();
    schedule(iterator, notification);
    return 0;
}

// Whether the iterator's next service comes now: within a delivery up to its last change. An
// owner that drains a registration of its own accord (the first drain, which arms it) gets what
// changed before any other registration of the port has a change ready, or one that its owner
// has not drained yet and so drains next: what changed later follows in a delivery.
bool IORegistry::yieldsNow(io_object_t handle, const Notification& notification) const {
    const Change next = notification.pending.front().change;
    if (notification.deliveringUpTo)
        return next <= *notification.deliveringUpTo;
    const IONotificationPort* port = livePort(notification);
    return port == nullptr || next <= firstChangeElsewhere(handle, port, Holding::readyOrUndrained);
}

kern_return_t IORegistry::addInterestNotification(IONotificationPortRef port, io_service_t service,
                                                  IOServiceInterestCallback callback, void* refCon,
                                                  io_object_t& notification) {
    std::lock_guard lock(mutex_);
    auto it = ports_.find(port);
    // This pointer is used again after insert() below, which is sound because insertion does not
    // move the table's elements.
    Object* serviceObject = find(service, Kind::service);
    if (it == ports_.end() || !serviceObject)
        return kIOReturnBadArgument;
    auto registration = std::make_unique<Notification>();
    registration->port = port;
    registration->portSerial = it->second->serial;
    registration->refCon = refCon;
    registration->service = serviceObject->service.id;
    registration->serviceHandle = service;
    registration->interestCallback = callback;
    notification = insert(Object{Kind::interest, 1, {}, 0, std::move(registration)});
    if (notification == 0)
        return kIOReturnNoResources;
    // Counted only after the insertion has succeeded, so a failure leaves the service's count as
    // it was.
    ++serviceObject->references; // held by the registration
    notifications_.insert(notification);
    return kIOReturnSuccess;
}

CFTypeRef IORegistry::createProperty(io_registry_entry_t entry, const std::string& key) {
    std::lock_guard lock(mutex_);
    const Object* object = find(entry, Kind::service);
    if (!object || !isPresent(object->service.id))
        return nullptr;
    const driver::PublishedService& service = object->service;
    if (key == kUSBSerialNumberString && !service.serialNumber.empty())
        return new CFString(service.serialNumber);
    if (key == kUSBDevicePropertyLocationID && service.locationID != 0)
        return new CFNumber(static_cast<std::int32_t>(service.locationID));
    return nullptr;
}

kern_return_t IORegistry::retain(io_object_t object) {
    std::lock_guard lock(mutex_);
    Object* counted = findCounted(object);
    if (!counted)
        return kIOReturnBadArgument;
    ++counted->references;
    return kIOReturnSuccess;
}

// The check comes first because releaseLocked() needs an existing handle, and because master ports
// and connections must be ended through their own calls. A callback may release its own
// registration this way.
kern_return_t IORegistry::release(io_object_t object) {
    std::lock_guard lock(mutex_);
    if (!findCounted(object))
        return kIOReturnBadArgument;
    releaseLocked(object);
    return kIOReturnSuccess;
}

kern_return_t IORegistry::openConnection(io_service_t service, std::uint32_t type,
                                         io_connect_t& connect) {
    connect = 0;
    driver::ServiceId id;
    {
        std::lock_guard lock(mutex_);
        Object* object = find(service, Kind::service);
        if (!object)
            return kIOReturnBadArgument;
        id = object->service.id;
    }
    driver::ConnectionId connection = 0;
    if (const driver::Status status = backend_.openConnection(id, type, connection);
        status != driver::kStatusSuccess)
        return status;
    {
        std::lock_guard lock(mutex_);
        connect = insert(Object{Kind::connection, 1, {}, connection, nullptr});
    }
    if (connect == 0) {
        backend_.closeConnection(connection);
        return kIOReturnNoResources;
    }
    return kIOReturnSuccess;
}

kern_return_t IORegistry::closeConnection(io_connect_t connect) {
    driver::ConnectionId connection;
    {
        std::lock_guard lock(mutex_);
        Object* object = find(connect, Kind::connection);
        if (!object)
            return kIOReturnBadArgument;
        connection = object->connection;
        objects_.erase(connect);
    }
    backend_.closeConnection(connection);
    return kIOReturnSuccess;
}

kern_return_t IORegistry::callMethod(io_connect_t connect, std::uint32_t selector,
                                     const void* input, std::size_t inputSize, void* output,
                                     std::size_t* outputSize) {
    driver::ConnectionId connection;
    {
        std::lock_guard lock(mutex_);
        Object* object = find(connect, Kind::connection);
        if (!object)
            return kIOReturnBadArgument;
        connection = object->connection;
    }
    return backend_.callStructureMethod(connection, selector, input, inputSize, output, outputSize);
}

void IORegistry::servicesPublished(const std::vector<driver::PublishedService>& services) {
    std::lock_guard lock(mutex_);
    const Change change = nextChange_++;
    std::vector<driver::PublishedService> fresh;
    for (const driver::PublishedService& service : services) {
        if (isPresent(service.id) || terminatedWhileStarting_.contains(service.id))
            continue;
        present_.push_back(service);
        fresh.push_back(service);
    }
    for (io_object_t handle : notifications_) {
        Notification& notification = *objects_.at(handle).notification;
        if (notification.interestCallback || notification.matching != MatchingKind::publish)
            continue;
        for (const driver::PublishedService& service : fresh)
            if (service.className == notification.className)
                notification.pending.push_back({service, change});
        schedule(handle, notification);
    }
}

void IORegistry::servicesTerminated(const std::vector<driver::ServiceId>& services) {
    std::lock_guard lock(mutex_);
    // One change: services terminated together arrive in one callback.
    const Change change = nextChange_++;
    for (driver::ServiceId id : services) {
        if (starting_)
            terminatedWhileStarting_.insert(id);
        auto it = std::ranges::find(present_, id, &driver::PublishedService::id);
        if (it == present_.end())
            continue;
        const driver::PublishedService service = *it;
        present_.erase(it);
        for (io_object_t handle : notifications_) {
            Notification& notification = *objects_.at(handle).notification;
            if (notification.interestCallback) {
                if (notification.service == id)
                    notification.messages.push_back({kIOMessageServiceIsTerminated, {}, change});
            } else if (notification.matching == MatchingKind::terminate &&
                       notification.className == service.className) {
                notification.pending.push_back({service, change});
            }
        }
    }
    // Once all are queued: one delivery for them all.
    for (io_object_t handle : notifications_)
        schedule(handle, *objects_.at(handle).notification);
}

void IORegistry::serviceMessage(driver::ServiceId service, std::uint32_t messageType,
                                const std::vector<std::uint32_t>& argument) {
    std::lock_guard lock(mutex_);
    if (!isPresent(service))
        return;
    Message message{messageType, argument, nextChange_++};
    if (!message.words.empty() && message.words.size() < kIOMessageArgumentMinWords)
        message.words.resize(kIOMessageArgumentMinWords, 0);
    for (io_object_t handle : notifications_) {
        Notification& notification = *objects_.at(handle).notification;
        if (notification.interestCallback && notification.service == service) {
            notification.messages.push_back(message);
            schedule(handle, notification);
        }
    }
}

void IORegistry::schedule(io_object_t handle, Notification& notification) {
    if (notification.deliveryPosted)
        return;
    IONotificationPort* port = livePort(notification);
    if (!port || !port->runLoop)
        return;
    if (!ready(notification))
        return;
    notification.deliveryPosted = true;
    port->runLoop->post([this, handle] { deliver(handle); });
}

// Ready registrations always have their delivery posted: schedule runs whenever one may become
// ready.
bool IORegistry::ready(const Notification& notification) {
    return notification.interestCallback ? !notification.messages.empty()
                                         : notification.armed && !notification.pending.empty();
}

IORegistry::Change IORegistry::firstChange(const Notification& notification) {
    if (notification.interestCallback)
        return notification.messages.empty() ? kNoChange : notification.messages.front().change;
    return notification.pending.empty() ? kNoChange : notification.pending.front().change;
}

// The earliest change that another registration of `port` holds.
IORegistry::Change IORegistry::firstChangeElsewhere(io_object_t handle,
                                                    const IONotificationPort* port,
                                                    Holding holding) const {
    Change first = kNoChange;
    for (io_object_t other : notifications_) {
        const Notification& notification = *objects_.at(other).notification;
        const bool holds =
            ready(notification) || (holding == Holding::readyOrUndrained &&
                                    !notification.interestCallback && !notification.drained);
        if (other != handle && holds && livePort(notification) == port)
            first = std::min(first, firstChange(notification));
    }
    return first;
}

void IORegistry::deliver(io_object_t handle) {
    std::unique_lock lock(mutex_);
    auto it = objects_.find(handle);
    if (it == objects_.end())
        return; // released meanwhile
    Notification& notification = *it->second.notification;
    notification.deliveryPosted = false;
    IONotificationPort* port = livePort(notification);
    if (!port)
        return;
    if (port->runLoop != &RunLoop::current()) {
        // The source moved or left since this was posted: deliver where it is now, if anywhere.
        schedule(handle, notification);
        return;
    }
    // A port hands out its changes in the order they happened: when another registration has
    // an earlier one, its delivery (posted already) goes first, and this one's after it.
    const Change elsewhere = firstChangeElsewhere(handle, port, Holding::readyOnly);
    if (firstChange(notification) > elsewhere) {
        schedule(handle, notification);
        return;
    }
    if (notification.interestCallback)
        deliverInterest(lock, notification);
    else
        deliverMatching(lock, handle, notification, elsewhere);
    // The callback may have released the registration, or more may have arrived meanwhile.
    if (it = objects_.find(handle); it != objects_.end()) {
        it->second.notification->deliveringUpTo.reset();
        schedule(handle, *it->second.notification);
    }
}

// The iterator yields the changes up to `upTo`; what changed later, after another registration's
// change, comes in a delivery of its own.
void IORegistry::deliverMatching(std::unique_lock<std::mutex>& lock, io_object_t handle,
                                 Notification& notification, Change upTo) {
    if (!notification.armed || notification.pending.empty())
        return;
    // Disarmed until the callback drains the iterator again.
    notification.armed = false;
    // Nor what changes while the callback runs: that may come after another registration's change.
    notification.deliveringUpTo = std::min(upTo, notification.pending.back().change);
    const IOServiceMatchingCallback callback = notification.matchingCallback;
    void* const refCon = notification.refCon;
    lock.unlock();
    callback(refCon, handle);
    lock.lock();
}

void IORegistry::deliverInterest(std::unique_lock<std::mutex>& lock, Notification& notification) {
    if (notification.messages.empty())
        return;
    // Moved into a local, so the argument words stay valid during the callback even if it releases
    // the registration. They are gone once this function returns.
    Message message = std::move(notification.messages.front());
    notification.messages.pop_front();
    const IOServiceInterestCallback callback = notification.interestCallback;
    void* const refCon = notification.refCon;
    const io_service_t service = notification.serviceHandle;
    lock.unlock();
    callback(refCon, service, message.type, message.words.empty() ? nullptr : message.words.data());
    lock.lock();
}

} // namespace platform::iokit
