#pragma once

#include "driver/DriverBackend.h"
#include "emulator/AudioState.h"
#include "emulator/DeviceConfig.h"
#include "emulator/DeviceStatus.h"
#include "emulator/DispatchRecord.h"
#include "emulator/Fault.h"
#include "emulator/FirmwareBody.h"
#include "emulator/FirmwareVersion.h"
#include "emulator/RecentItems.h"
#include "emulator/RequestLogEntry.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace emulator {

// One emulated interface: its identity (id, serial number and port, kept until the driver forgets
// it), its firmware (installed, running, and the update memory
// that request 0x55 writes and reads), its faults and its request log. It lasts while it is
// unplugged and keeps its firmware, as the hardware does. Not locked: the driver serialises
// every call.
//
// State: unplugged -> attach -> plugged (a service) -> detach -> unplugged. Each attach starts
// the device afresh: it runs what its installed firmware's record says, the update memory holds
// that firmware, and it waits for command 33 before it takes writes.
class EmulatedDevice {
public:
    using Status = driver::Status;
    using ServiceId = driver::ServiceId;

    // `serialNumber` and `port` are the ones the driver chose; the configuration's are not read.
    EmulatedDevice(DeviceId id, const DeviceConfig& config, std::string serialNumber,
                   std::uint32_t port);

    [[nodiscard]] DeviceId id() const { return id_; }
    [[nodiscard]] const std::string& serialNumber() const { return serialNumber_; }
    [[nodiscard]] std::uint32_t port() const { return port_; }
    [[nodiscard]] std::uint16_t productId() const { return productId_; }
    [[nodiscard]] const std::string& className() const { return className_; }
    [[nodiscard]] std::uint32_t driverVersion() const { return driverVersion_; }
    [[nodiscard]] RequestLayout requestLayout() const { return requestLayoutFor(driverVersion_); }

    // Plugging.
    [[nodiscard]] bool plugged() const { return service_.has_value(); }
    [[nodiscard]] std::optional<ServiceId> service() const { return service_; }
    // Starts the device as `service`. After a re-plug an armed returnVersion fault decides what it
    // runs.
    void attach(ServiceId service, bool afterReplug);
    // Drops the device off the bus; with `willReturn` it is expected back by itself.
    void detach(bool willReturn);
    // The service it left as while it is on its way back from a re-plug.
    [[nodiscard]] std::optional<ServiceId> returningFrom() const { return returningFrom_; }

    // Firmware.
    [[nodiscard]] const FirmwareVersion& running() const { return running_; }
    [[nodiscard]] const FirmwareBody& installed() const { return installed_; }
    [[nodiscard]] const FirmwareBody& updateMemory() const { return updateMemory_; }
    Status prepare();
    Status writeBlock(std::uint32_t block, std::span<const std::uint8_t> data);
    // Returns block `block` as the device answers it, faults applied.
    Status readBlock(std::uint32_t block, FirmwareBlock& out);
    Status commit();

    // Faults.
    [[nodiscard]] bool arm(const Fault& fault);
    bool disarm(const Fault& fault);
    void clearFaults() { faults_.clear(); }
    [[nodiscard]] const Fault* armed(FaultKind kind, std::uint32_t number = 0) const;

    // What reached the device. The log keeps the most recent requests, enough for several whole
    // updates (one is some 340 requests); command 36's bytes keep their most recent tail.
    static constexpr std::size_t kRequestLogLimit = 4096;
    static constexpr std::size_t kCPortBytesLimit = 16 * 1024;
    void log(RequestLogEntry entry) { log_.add(std::move(entry)); }
    [[nodiscard]] std::vector<RequestLogEntry> requestLog() const { return log_.items(); }
    void clearRequestLog() { log_.clear(); }
    void receiveCPortBytes(std::span<const std::uint8_t> bytes) { cportBytes_.add(bytes); }
    [[nodiscard]] std::vector<std::uint8_t> cportBytes() const { return cportBytes_.items(); }

    [[nodiscard]] DeviceStatus status() const;

    // The audio settings, back at their power-on values each time the device starts.
    [[nodiscard]] AudioState& audio() { return audio_; }
    [[nodiscard]] const AudioState& audio() const { return audio_; }

private:
    void start(bool afterReplug);

    DeviceId id_;
    std::string serialNumber_;
    std::uint32_t port_;
    std::uint16_t productId_;
    std::string className_;
    std::uint32_t driverVersion_;

    std::optional<ServiceId> service_;
    std::optional<ServiceId> returningFrom_;

    FirmwareBody installed_;
    FirmwareBody updateMemory_;
    // What the installed body's record says, read whenever the body changes.
    std::optional<FirmwareVersion> installedRecord_;
    FirmwareVersion running_;
    bool bootLoader_ = false;
    // The letter of the last firmware that started: the boot loader keeps it.
    char letter_;
    bool prepared_ = false;
    // Reads of each block since it was last written, started or armed with CorruptVerify.
    std::array<std::uint32_t, kBlockCount> readsSinceWrite_{};

    std::vector<Fault> faults_;
    RecentItems<RequestLogEntry> log_{kRequestLogLimit};
    RecentItems<std::uint8_t> cportBytes_{kCPortBytesLimit};
    AudioState audio_;
};

} // namespace emulator
