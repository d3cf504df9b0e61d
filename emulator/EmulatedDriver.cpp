#include "emulator/EmulatedDriver.h"

#include "driver/QVE_DriverCommand.h"
#include "emulator/AudioCommands.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>

namespace emulator {

using driver::kStatusBadArgument;
using driver::kStatusError;
using driver::kStatusExclusiveAccess;
using driver::kStatusNotAttached;
using driver::kStatusNotResponding;
using driver::kStatusSuccess;
using driver::PublishedService;

namespace {

// The serial number the emulator makes as its `count`th.
std::string madeSerialNumber(std::uint32_t count) {
    char serial[driver::kMaxSerialNumber + 1];
    std::snprintf(serial, sizeof serial, "RKEMU%05u", count);
    return serial;
}

// Who has a serial number or a port already, for the refusal that names them.
using Holders = std::map<std::string, std::string, std::less<>>;
using PortHolders = std::map<std::uint32_t, std::string>;

void take(Holders& holders, const std::string& serial, std::string holder) {
    if (const auto found = holders.find(serial); found != holders.end())
        throw std::invalid_argument("serial number \"" + serial + "\" is taken by " +
                                    found->second);
    holders.emplace(serial, std::move(holder));
}

void take(PortHolders& holders, std::uint32_t port, std::string holder) {
    if (const auto found = holders.find(port); found != holders.end())
        throw std::invalid_argument("port " + std::to_string(port) + " is taken by " +
                                    found->second);
    holders.emplace(port, std::move(holder));
}

// The requests of an update that change what the device holds or runs: the holder's alone.
bool changesFirmware(const DispatchRecord& record, RequestLayout layout) {
    if (record.command() != QVE_UsbRequest)
        return false;
    const RequestKind kind = record.controlRequest(layout).kind();
    return kind == RequestKind::writeBlock || kind == RequestKind::commit ||
           kind == RequestKind::replug;
}

} // namespace

// The table is filled once here; afterwards runCommand only looks commands up in it.
EmulatedDriver::EmulatedDriver() {
    addDeviceCommands(commands_);
    addAudioCommands(commands_);
}

EmulatedDriver::~EmulatedDriver() = default;

void EmulatedDriver::subscribe(driver::DriverEvents* events) {
    events_.subscribe(events);
}

std::vector<PublishedService> EmulatedDriver::services() {
    std::lock_guard lock(mutex_);
    std::vector<PublishedService> present;
    for (const auto& [id, device] : devices_)
        if (const auto service = device->service())
            present.push_back(
                {*service, device->className(), device->serialNumber(), device->port()});
    // Service ids grow with every publication.
    std::sort(present.begin(), present.end(),
              [](const PublishedService& a, const PublishedService& b) { return a.id < b.id; });
    return present;
}

EmulatedDriver::Status EmulatedDriver::openConnection(ServiceId service, std::uint32_t type,
                                                      ConnectionId& connection) {
    // Checked before locking, so a handler gets its refusal without waiting for a command in
    // progress.
    if (events_.inHandler())
        return kStatusNotResponding;
    std::lock_guard lock(mutex_);
    // Tells an id that was never given out from one whose device has left. With nextServiceId_ at
    // 4, service 4 is a bad argument, while service 2, once unplugged, passes here and ends as not
    // attached below.
    if (service == 0 || service >= nextServiceId_)
        return kStatusBadArgument;
    // An unplugged device has an empty service, which never equals a number, so it cannot match.
    const auto owner = std::find_if(devices_.begin(), devices_.end(), [&](const auto& entry) {
        return entry.second->service() == service;
    });
    if (owner == devices_.end())
        return kStatusNotAttached;
    if (type != kConnectionType)
        return kStatusBadArgument;
    connection = nextConnectionId_++;
    // Both ids are kept: the device to find it again, the service to notice that it has since been
    // re-plugged.
    connections_.emplace(connection, Connection{owner->first, service});
    return kStatusSuccess;
}

void EmulatedDriver::closeConnection(ConnectionId connection) {
    std::lock_guard lock(mutex_);
    connections_.erase(connection);
    std::erase_if(updateGrants_, [&](const auto& grant) { return grant.second == connection; });
}

EmulatedDriver::Status EmulatedDriver::callStructureMethod(ConnectionId connection,
                                                           std::uint32_t selector,
                                                           const void* input, std::size_t inputSize,
                                                           void* output, std::size_t* outputSize) {
    if (input == nullptr || output == nullptr || outputSize == nullptr)
        return kStatusBadArgument;
    if (events_.inHandler())
        return kStatusNotResponding;
    if (inputSize == kDispatchRecordSize)
        tellRequestHook(connection, input);
    bool replugged = false;
    Status status;
    {
        std::lock_guard lock(mutex_);
        const auto found = connections_.find(connection);
        if (found == connections_.end())
            return kStatusBadArgument;
        EmulatedDevice* device = find(found->second.device);
        if (device == nullptr || device->service() != found->second.service)
            return kStatusNotAttached;
        if (selector != kMethodSelector || inputSize != kDispatchRecordSize ||
            *outputSize < kDispatchRecordSize)
            return kStatusBadArgument;

        // Input and output may be the same record: work on a copy and answer over it.
        DispatchRecord record(input);
        const std::uint32_t command = record.command();
        const std::optional<ConnectionId> holder = updateHolder(found->second.device);
        const bool othersUpdate = holder && *holder != connection;
        CommandContext context{*device, record};
        std::size_t answerSize = kDispatchRecordSize;
        status = answer(context, answerSize,
                        othersUpdate && changesFirmware(record, device->requestLayout()));
        if (status == kStatusSuccess && command == QVE_PrepareFirmwareUpdate && !holder)
            updateGrants_[found->second.device] = connection;
        if (status == kStatusSuccess) {
            std::memcpy(output, record.bytes().data(), answerSize);
            *outputSize = answerSize;
        }
        if (context.replugRequested) {
            // The holder's update ends with its re-plug, also when the device stays.
            updateGrants_.erase(found->second.device);
            replug(*device);
            replugged = true;
        }
    }
    // The termination reaches the subscriber from the timer thread, after this answer.
    if (replugged)
        timer_.schedule(TimerThread::Clock::duration::zero(), [this] { events_.deliver(); });
    return status;
}

void EmulatedDriver::setRequestHook(RequestHook hook) {
    std::unique_lock lock(hookMutex_);
    std::shared_ptr<HookSlot> previous = std::move(hook_);
    hook_ = hook ? std::make_shared<HookSlot>(HookSlot{std::move(hook)}) : nullptr;
    nextRequestIndex_ = 0;
    if (previous)
        hookIdle_.wait(lock, [&] { return previous->running == 0; });
}

// Outside the driver's lock, so that the hook may change the driver.
void EmulatedDriver::tellRequestHook(ConnectionId connection, const void* input) {
    std::shared_ptr<HookSlot> slot;
    std::uint64_t index = 0;
    {
        std::lock_guard lock(hookMutex_);
        if (!hook_)
            return;
        slot = hook_;
        index = nextRequestIndex_++;
        ++slot->running;
    }
    // Counts the call off again however the hook ends, an exception included.
    struct Done {
        EmulatedDriver& driver;
        HookSlot& slot;
        ~Done() {
            {
                std::lock_guard lock(driver.hookMutex_);
                --slot.running;
            }
            driver.hookIdle_.notify_all();
        }
    } done{*this, *slot};
    DriverRequest request = describe(connection, input);
    request.index = index;
    slot->hook(request);
}

DriverRequest EmulatedDriver::describe(ConnectionId connection, const void* input) const {
    const DispatchRecord record(input);
    DriverRequest request;
    request.command = record.command();
    std::lock_guard lock(mutex_);
    const auto found = connections_.find(connection);
    if (found == connections_.end())
        return request;
    request.device = found->second.device;
    const EmulatedDevice* device = find(found->second.device);
    if (device != nullptr && request.command == QVE_UsbRequest)
        request.request = record.controlRequest(device->requestLayout());
    return request;
}

// A `refused` command is logged with its refusal and never reaches the device.
EmulatedDriver::Status EmulatedDriver::answer(CommandContext& context, std::size_t& answerSize,
                                              bool refused) {
    const std::uint32_t command = context.record.command();
    RequestLogEntry entry;
    entry.command = command;
    if (command == QVE_UsbRequest)
        entry.request = context.record.controlRequest(context.device.requestLayout());
    entry.status = refused ? kStatusExclusiveAccess : runCommand(context);
    if (entry.status == kStatusSuccess && context.device.armed(FaultKind::shortAnswer, command))
        answerSize = kShortAnswerSize;
    context.device.log(entry);
    return entry.status;
}

EmulatedDriver::Status EmulatedDriver::runCommand(CommandContext& context) {
    const std::uint32_t command = context.record.command();
    // Comes before the lookup: an armed fault keeps the handler from running at all, and even a
    // command missing from the table then reports the general error instead of a bad argument.
    if (context.device.armed(FaultKind::failCommand, command) != nullptr)
        return kStatusError;
    const CommandTable::Handler* handler = commands_.find(command);
    if (handler == nullptr)
        return kStatusBadArgument;
    return (*handler)(context);
}

// Under the lock. A grant ends with its connection, and with the service it was made on: a
// device that re-plugs or is unplugged comes back as a new service, free for whoever prepares it.
std::optional<EmulatedDriver::ConnectionId> EmulatedDriver::updateHolder(DeviceId device) const {
    const auto grant = updateGrants_.find(device);
    if (grant == updateGrants_.end())
        return std::nullopt;
    const auto connection = connections_.find(grant->second);
    const EmulatedDevice* emulated = find(device);
    if (connection == connections_.end() || emulated == nullptr ||
        emulated->service() != connection->second.service)
        return std::nullopt;
    return grant->second;
}

// Expects mutex_ held and a plugged device, since the service is dereferenced unchecked;
// callStructureMethod has just matched it against the connection.
void EmulatedDriver::replug(EmulatedDevice& device) {
    if (device.armed(FaultKind::stayAfterReplug) != nullptr)
        return;
    // Read before detach, which takes the service away. It goes into the termination event and
    // later identifies this particular departure.
    const ServiceId departed = *device.service();
    const bool willReturn = device.armed(FaultKind::stayAwayAfterReplug) == nullptr;
    device.detach(willReturn);
    events_.terminated({departed});
    if (willReturn)
        timer_.schedule(replugDelay_,
                        [this, id = device.id(), departed] { returnAfterReplug(id, departed); });
}

// The task carries ids instead of a pointer because a reset may destroy the device in the
// meantime. The device id alone is not enough, as reset starts it from 1 again: if device 1 left
// as service 5 and a new device 1 is plugged as service 6, the departed service 5 does not match
// and the new device is left alone.
void EmulatedDriver::returnAfterReplug(DeviceId id, ServiceId departed) {
    {
        std::lock_guard lock(mutex_);
        EmulatedDevice* device = find(id);
        // Plugged back by hand, unplugged meanwhile, or forgotten by a reset.
        if (device == nullptr || device->returningFrom() != departed)
            return;
        events_.published({attach(*device, true)});
    }
    events_.deliver();
}

PublishedService EmulatedDriver::attach(EmulatedDevice& device, bool afterReplug) {
    const ServiceId service = nextServiceId_++;
    device.attach(service, afterReplug);
    return {service, device.className(), device.serialNumber(), device.port()};
}

// Call with mutex_ held, and don't keep the pointer after releasing it: reset destroys the
// devices.
EmulatedDevice* EmulatedDriver::find(DeviceId device) const {
    const auto found = devices_.find(device);
    return found == devices_.end() ? nullptr : found->second.get();
}

DeviceId EmulatedDriver::plugNew(const DeviceConfig& config) {
    return plugNew(std::span(&config, 1)).front();
}

std::vector<DeviceId> EmulatedDriver::plugNew(std::span<const DeviceConfig> configs) {
    for (const DeviceConfig& config : configs)
        if (!config.firmware.isValid())
            throw std::invalid_argument("firmware text \"" + config.firmware.reportedText +
                                        "\" is longer than 15 characters");
    std::vector<DeviceId> ids;
    {
        std::lock_guard lock(mutex_);
        std::vector<Identity> identities = identitiesFor(configs);
        std::vector<PublishedService> published;
        for (std::size_t i = 0; i < configs.size(); ++i) {
            const DeviceId id = nextDeviceId_++;
            auto& device = devices_[id] = std::make_unique<EmulatedDevice>(
                id, configs[i], std::move(identities[i].serialNumber), identities[i].port);
            published.push_back(attach(*device, false));
            ids.push_back(id);
        }
        events_.published(std::move(published));
    }
    events_.deliver();
    return ids;
}

std::vector<EmulatedDriver::Identity>
EmulatedDriver::identitiesFor(std::span<const DeviceConfig> configs) {
    Holders serials;
    PortHolders ports;
    for (const auto& [id, device] : devices_) {
        serials.emplace(device->serialNumber(), "device " + std::to_string(id));
        ports.emplace(device->port(), "device " + std::to_string(id));
    }
    // The ones given first, so that no new device is given a serial number or port that a later
    // configuration asks for.
    const std::string another = "another of the new devices";
    for (const DeviceConfig& config : configs) {
        if (config.serialNumber) {
            if (!driver::isSerialNumber(*config.serialNumber))
                throw std::invalid_argument(
                    "serial number \"" + *config.serialNumber + "\" is not 1 to " +
                    std::to_string(driver::kMaxSerialNumber) + " printable ASCII characters");
            take(serials, *config.serialNumber, another);
        }
        if (config.port) {
            if (!isPort(*config.port))
                throw std::invalid_argument(
                    "port " + std::to_string(*config.port) + " is out of range: ports are " +
                    std::to_string(kFirstPort) + " to " + std::to_string(kLastPort));
            take(ports, *config.port, another);
        }
    }
    std::vector<Identity> identities;
    for (const DeviceConfig& config : configs) {
        Identity identity{config.serialNumber.value_or(""), config.port.value_or(kFirstPort)};
        if (!config.serialNumber) {
            do
                identity.serialNumber = madeSerialNumber(nextSerial_++);
            while (serials.contains(identity.serialNumber));
            serials.emplace(identity.serialNumber, another);
        }
        if (!config.port) {
            while (identity.port <= kLastPort && ports.contains(identity.port))
                ++identity.port;
            if (identity.port > kLastPort)
                throw std::invalid_argument("no free port: the devices the emulated driver knows "
                                            "take every port from " +
                                            std::to_string(kFirstPort) + " to " +
                                            std::to_string(kLastPort));
            ports.emplace(identity.port, another);
        }
        identities.push_back(std::move(identity));
    }
    return identities;
}

bool EmulatedDriver::plugIn(DeviceId device) {
    return plugIn(std::span(&device, 1)) == 1;
}

std::size_t EmulatedDriver::plugIn(std::span<const DeviceId> ids) {
    std::size_t count = 0;
    {
        std::lock_guard lock(mutex_);
        std::vector<PublishedService> published;
        for (const DeviceId id : ids) {
            EmulatedDevice* device = find(id);
            // A device listed twice is already plugged the second time, so it is counted and
            // published once.
            if (device == nullptr || device->plugged())
                continue;
            published.push_back(attach(*device, false));
            ++count;
        }
        events_.published(std::move(published));
    }
    events_.deliver();
    return count;
}

bool EmulatedDriver::unplug(DeviceId device) {
    return unplug(std::span(&device, 1)) == 1;
}

std::size_t EmulatedDriver::unplug(std::span<const DeviceId> ids) {
    std::size_t count = 0;
    {
        std::lock_guard lock(mutex_);
        std::vector<ServiceId> terminated;
        for (const DeviceId id : ids) {
            EmulatedDevice* device = find(id);
            if (device == nullptr)
                continue;
            if (const auto service = device->service())
                terminated.push_back(*service);
            // Detaches even a device without a service, which cancels a pending return. The count
            // is therefore of known devices, not of terminations: a device waiting to return adds
            // 1 but queues no event.
            device->detach(false);
            ++count;
        }
        events_.terminated(std::move(terminated));
    }
    events_.deliver();
    return count;
}

void EmulatedDriver::restart() {
    {
        std::lock_guard lock(mutex_);
        std::vector<ServiceId> terminated;
        std::vector<std::pair<EmulatedDevice*, bool>> back;
        for (const auto& [id, device] : devices_) {
            if (const auto service = device->service())
                terminated.push_back(*service);
            if (device->plugged() || device->returningFrom())
                back.emplace_back(device.get(), device->returningFrom().has_value());
            device->detach(false);
        }
        std::sort(terminated.begin(), terminated.end());
        events_.terminated(std::move(terminated));
        connections_.clear();
        std::vector<PublishedService> published;
        for (const auto& [device, afterReplug] : back)
            published.push_back(attach(*device, afterReplug));
        events_.published(std::move(published));
    }
    events_.deliver();
}

bool EmulatedDriver::notify(DeviceId device) {
    return sendMessage(device, kNotificationMessage, {kNotificationWord0, kNotificationWord1});
}

bool EmulatedDriver::sendMessage(DeviceId id, std::uint32_t messageType,
                                 std::vector<std::uint32_t> argument) {
    {
        std::lock_guard lock(mutex_);
        const EmulatedDevice* device = find(id);
        if (device == nullptr || !device->plugged())
            return false;
        // Queued under mutex_, so the message falls after the service's publication and before its
        // termination.
        events_.message(*device->service(), messageType, std::move(argument));
    }
    events_.deliver();
    return true;
}

std::optional<DeviceStatus> EmulatedDriver::status(DeviceId id) const {
    std::lock_guard lock(mutex_);
    const EmulatedDevice* device = find(id);
    return device ? std::optional(device->status()) : std::nullopt;
}

std::vector<DeviceStatus> EmulatedDriver::devices() const {
    std::lock_guard lock(mutex_);
    std::vector<DeviceStatus> all;
    for (const auto& [id, device] : devices_)
        all.push_back(device->status());
    return all;
}

std::size_t EmulatedDriver::deviceCount() const {
    std::lock_guard lock(mutex_);
    return devices_.size();
}

bool EmulatedDriver::arm(DeviceId id, const Fault& fault) {
    std::lock_guard lock(mutex_);
    EmulatedDevice* device = find(id);
    return device != nullptr && device->arm(fault);
}

bool EmulatedDriver::disarm(DeviceId id, const Fault& fault) {
    std::lock_guard lock(mutex_);
    EmulatedDevice* device = find(id);
    return device != nullptr && device->disarm(fault);
}

bool EmulatedDriver::clearFaults(DeviceId id) {
    std::lock_guard lock(mutex_);
    EmulatedDevice* device = find(id);
    if (device == nullptr)
        return false;
    device->clearFaults();
    return true;
}

std::vector<RequestLogEntry> EmulatedDriver::requestLog(DeviceId id) const {
    std::lock_guard lock(mutex_);
    const EmulatedDevice* device = find(id);
    return device ? device->requestLog() : std::vector<RequestLogEntry>{};
}

bool EmulatedDriver::clearRequestLog(DeviceId id) {
    std::lock_guard lock(mutex_);
    EmulatedDevice* device = find(id);
    if (device == nullptr)
        return false;
    device->clearRequestLog();
    return true;
}

std::vector<std::uint8_t> EmulatedDriver::cportBytes(DeviceId id) const {
    std::lock_guard lock(mutex_);
    const EmulatedDevice* device = find(id);
    return device ? device->cportBytes() : std::vector<std::uint8_t>{};
}

// Hands out a copy made under the lock, which later commands to the device do not alter.
std::optional<FirmwareBody> EmulatedDriver::installedFirmware(DeviceId id) const {
    std::lock_guard lock(mutex_);
    const EmulatedDevice* device = find(id);
    return device ? std::optional(device->installed()) : std::nullopt;
}

std::optional<FirmwareBody> EmulatedDriver::updateMemory(DeviceId id) const {
    std::lock_guard lock(mutex_);
    const EmulatedDevice* device = find(id);
    return device ? std::optional(device->updateMemory()) : std::nullopt;
}

void EmulatedDriver::setReplugDelay(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    replugDelay_ = delay;
}

std::chrono::milliseconds EmulatedDriver::replugDelay() const {
    std::lock_guard lock(mutex_);
    return replugDelay_;
}

std::size_t EmulatedDriver::timerWork() const {
    return timer_.pending();
}

void EmulatedDriver::reset() {
    {
        std::lock_guard lock(mutex_);
        std::vector<ServiceId> terminated;
        for (const auto& [id, device] : devices_)
            if (const auto service = device->service())
                terminated.push_back(*service);
        std::sort(terminated.begin(), terminated.end());
        events_.terminated(std::move(terminated));
        devices_.clear();
        connections_.clear();
        updateGrants_.clear();
        nextDeviceId_ = 1;
        nextSerial_ = 1;
        replugDelay_ = kDefaultReplugDelay;
    }
    events_.deliver();
}

} // namespace emulator
