#pragma once

#include "driver/DriverBackend.h"
#include "emulator/CommandTable.h"
#include "emulator/DeviceConfig.h"
#include "emulator/DeviceStatus.h"
#include "emulator/DriverRequest.h"
#include "emulator/EmulatedDevice.h"
#include "emulator/EventQueue.h"
#include "emulator/Fault.h"
#include "emulator/FirmwareBody.h"
#include "emulator/RequestLogEntry.h"
#include "emulator/TimerThread.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace emulator {

// The emulated kernel driver with the devices behind it, as a driver backend: one service per
// plugged device, user-client connection type 2, method 0 taking and answering one 260-byte
// command record.
//
// Threads: every call may come from any thread and is answered synchronously. Events go to the
// subscriber one at a time, in the order of the changes, from the thread that made the change
// (plugging, unplugging, `notify`) or from the driver's own timer thread (re-plugs); when that
// thread finds another delivering, the other one delivers them. A handler may call the driver's
// own members below and, of the backend's, what DriverBackend allows a handler (opening a
// connection and method calls fail there with kStatusNotResponding, as over the socket). When a
// plug, unplug or notify call returns outside a handler, its events have been delivered unless
// another thread was delivering at the time.
//
// A device's update is granted to one connection at a time: the first to prepare it (command 33)
// while nobody holds it. Until that connection re-plugs the device, closes, or the device leaves
// the bus, block writes (0x55 out), the commit (0x0B) and re-plugs (0x52) of every other
// connection to the device fail with kStatusExclusiveAccess, so that two clients never write
// one device at once. Everything else, reading blocks included, stays open to all.
class EmulatedDriver final : public driver::DriverBackend {
public:
    using ServiceId = driver::ServiceId;
    using ConnectionId = driver::ConnectionId;
    using Status = driver::Status;
    using RequestHook = std::function<void(const DriverRequest&)>;

    // The user-client type that the driver accepts, and its one method.
    static constexpr std::uint32_t kConnectionType = 2;
    static constexpr std::uint32_t kMethodSelector = 0;
    // A command answered with a short-answer fault armed reports this size.
    static constexpr std::size_t kShortAnswerSize = kDispatchRecordSize - 1;
    // The interest message that raises the client's event 3, and its argument.
    static constexpr std::uint32_t kNotificationMessage = 0xE0000130;
    static constexpr std::uint32_t kNotificationWord0 = 36;
    static constexpr std::uint32_t kNotificationWord1 = 3;
    // From a device's drop-off on request 0x52 to its return as a new service, on the time scale.
    static constexpr std::chrono::milliseconds kDefaultReplugDelay{300};

    EmulatedDriver();
    ~EmulatedDriver() override;
    EmulatedDriver(const EmulatedDriver&) = delete;
    EmulatedDriver& operator=(const EmulatedDriver&) = delete;

    // DriverBackend.
    void subscribe(driver::DriverEvents* events) override;
    std::vector<driver::PublishedService> services() override;
    // Linked into the process, it always answers.
    driver::DriverReach reach() override { return {}; }
    Status openConnection(ServiceId service, std::uint32_t type, ConnectionId& connection) override;
    void closeConnection(ConnectionId connection) override;
    Status callStructureMethod(ConnectionId connection, std::uint32_t selector, const void* input,
                               std::size_t inputSize, void* output,
                               std::size_t* outputSize) override;

    // Plugging. New devices and devices plugged back in start afresh from their installed
    // firmware; the services of one call are published as one batch. Each device is published
    // with its serial number and port, the same ones each time it comes back. A configuration
    // whose firmware text does not fit, whose serial number or port is invalid or taken by
    // another known device (or another of the call's), or for which no port is left throws
    // std::invalid_argument, and nothing is plugged.
    DeviceId plugNew(const DeviceConfig& config);
    std::vector<DeviceId> plugNew(std::span<const DeviceConfig> configs);
    // False for an unknown device or one that is plugged in.
    bool plugIn(DeviceId device);
    std::size_t plugIn(std::span<const DeviceId> ids);
    // Also stops a device on its way back from a re-plug. False for an unknown device.
    bool unplug(DeviceId device);
    std::size_t unplug(std::span<const DeviceId> ids);
    // As the driver does when it restarts: every service terminates and every connection closes
    // (one batch of terminations), then every device that was plugged in or on its way back from
    // a re-plug is published again as a new service (one batch), starting afresh as a device
    // plugged in does (one that was on its way back runs what its re-plug would have given it).
    void restart();

    // Sends the interest message 0xE0000130 with the words 36 and 3; false unless plugged.
    bool notify(DeviceId device);
    // Any other interest message, for tests of the clients that must ignore it.
    bool sendMessage(DeviceId id, std::uint32_t messageType, std::vector<std::uint32_t> argument);

    [[nodiscard]] std::optional<DeviceStatus> status(DeviceId id) const;
    [[nodiscard]] std::vector<DeviceStatus> devices() const;
    [[nodiscard]] std::size_t deviceCount() const;

    // Faults: false for an unknown device or an invalid fault (block, byte offset, version).
    bool arm(DeviceId id, const Fault& fault);
    // Disarms the fault of the same kind and number; false when none was armed.
    bool disarm(DeviceId id, const Fault& fault);
    bool clearFaults(DeviceId id);

    // What reached a device; empty for an unknown one.
    [[nodiscard]] std::vector<RequestLogEntry> requestLog(DeviceId id) const;
    bool clearRequestLog(DeviceId id);
    [[nodiscard]] std::vector<std::uint8_t> cportBytes(DeviceId id) const;
    [[nodiscard]] std::optional<FirmwareBody> installedFirmware(DeviceId id) const;
    [[nodiscard]] std::optional<FirmwareBody> updateMemory(DeviceId id) const;

    // For tests that act at one moment of a client's conversation with the driver: from now on
    // `hook` (empty for none) is told of every method call with a whole record before the driver
    // answers it, its index counted from 0 at this call. It runs on the thread that made the
    // call (for the updater: its worker, or its main thread identifying a device) without any
    // lock of the driver's, so that it may call every member above (plug, unplug, restart, arm,
    // ...); the call is then answered as the driver stands when the hook returns: a device that
    // the hook unplugged fails it with kStatusNotAttached, a fault that it armed applies to it.
    // Calls made at once from several threads reach it at once, each with its own index. The
    // hook must not wait for another thread of the caller's, which may be waiting for a lock that
    // the caller holds across the call (the updater holds its device lock). Returns once no call
    // of the previous hook runs any longer; not to be called from a hook.
    void setRequestHook(RequestHook hook);

    // Applies to re-plugs requested from now on.
    void setReplugDelay(std::chrono::milliseconds delay);
    [[nodiscard]] std::chrono::milliseconds replugDelay() const;
    // The work the driver's timer thread has still to do (re-plugged devices to bring back, events
    // to deliver): 0 means that, unless someone calls the driver again, nothing more happens.
    [[nodiscard]] std::size_t timerWork() const;

    // Unplugs every device (one batch of terminations), forgets them with their serial numbers
    // and ports, closes every connection and restores the default re-plug delay. Device ids and
    // serial numbers start from the first again; service and connection ids never repeat.
    void reset();

private:
    struct Connection {
        DeviceId device;
        ServiceId service;
    };
    struct Identity {
        std::string serialNumber;
        std::uint32_t port;
    };

    // Under the lock: the identities of the new devices, in order; throws as plugNew says.
    std::vector<Identity> identitiesFor(std::span<const DeviceConfig> configs);

    // A hook with the number of its calls under way (under hookMutex_).
    struct HookSlot {
        RequestHook hook;
        int running = 0;
    };

    EmulatedDevice* find(DeviceId device) const;
    driver::PublishedService attach(EmulatedDevice& device, bool afterReplug);
    Status answer(CommandContext& context, std::size_t& answerSize, bool refused);
    [[nodiscard]] std::optional<ConnectionId> updateHolder(DeviceId device) const;
    Status runCommand(CommandContext& context);
    void tellRequestHook(ConnectionId connection, const void* input);
    DriverRequest describe(ConnectionId connection, const void* input) const;
    void replug(EmulatedDevice& device);
    void returnAfterReplug(DeviceId id, ServiceId departed);

    mutable std::mutex mutex_;
    std::map<DeviceId, std::unique_ptr<EmulatedDevice>> devices_;
    std::map<ConnectionId, Connection> connections_;
    // Device -> the connection that prepared its update last while nobody held it. It holds the
    // update while it is open and on the device's present service.
    std::map<DeviceId, ConnectionId> updateGrants_;
    DeviceId nextDeviceId_ = 1;
    // Counts the serial numbers made: one in use is never made again.
    std::uint32_t nextSerial_ = 1;
    ServiceId nextServiceId_ = 1;
    ConnectionId nextConnectionId_ = 1;
    std::chrono::milliseconds replugDelay_ = kDefaultReplugDelay;
    CommandTable commands_;
    EventQueue events_;
    std::mutex hookMutex_;
    std::condition_variable hookIdle_;
    std::shared_ptr<HookSlot> hook_;
    std::uint64_t nextRequestIndex_ = 0;
    // Last, so that it stops before anything its tasks use goes.
    TimerThread timer_;
};

} // namespace emulator
