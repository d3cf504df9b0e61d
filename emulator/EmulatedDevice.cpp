#include "emulator/EmulatedDevice.h"

#include <algorithm>
#include <utility>

namespace emulator {

using driver::kStatusError;
using driver::kStatusSuccess;

EmulatedDevice::EmulatedDevice(DeviceId id, const DeviceConfig& config, std::string serialNumber,
                               std::uint32_t port)
    : id_(id), serialNumber_(std::move(serialNumber)), port_(port), productId_(config.productId),
      className_(config.className), driverVersion_(config.driverVersion),
      installed_(config.body ? *config.body : synthesizeBody(config.firmware)),
      updateMemory_(installed_), installedRecord_(readVersionRecord(installed_)),
      running_(config.firmware), letter_(config.firmware.letter) {
    start(false);
}

void EmulatedDevice::attach(ServiceId service, bool afterReplug) {
    service_ = service;
    returningFrom_.reset();
    start(afterReplug);
}

void EmulatedDevice::detach(bool willReturn) {
    // Taken before the reset below, which would lose the service.
    returningFrom_ = willReturn ? service_ : std::nullopt;
    service_.reset();
    prepared_ = false;
}

void EmulatedDevice::start(bool afterReplug) {
    updateMemory_ = installed_;
    prepared_ = false;
    readsSinceWrite_.fill(0);
    audio_ = AudioState{};
    // This fault wins over the installed record, counts only after a replug and stays armed for
    // the next one.
    const Fault* returnVersion = afterReplug ? armed(FaultKind::returnVersion) : nullptr;
    if (returnVersion != nullptr) {
        running_ = returnVersion->version;
        bootLoader_ = false;
    } else if (installedRecord_) {
        running_ = *installedRecord_;
        bootLoader_ = false;
    } else {
        running_ = bootLoaderVersion(letter_);
        bootLoader_ = true;
    }
    // Kept for a later start without a valid record, when the boot loader takes this letter.
    letter_ = running_.letter;
}

EmulatedDevice::Status EmulatedDevice::prepare() {
    if (armed(FaultKind::refusePrepare) != nullptr)
        return kStatusError;
    prepared_ = true;
    return kStatusSuccess;
}

EmulatedDevice::Status EmulatedDevice::writeBlock(std::uint32_t block,
                                                  std::span<const std::uint8_t> data) {
    // The update memory takes whole blocks, and only once the update has been prepared.
    if (!prepared_ || block >= kBlockCount || data.size() != kBlockSize)
        return kStatusError;
    if (armed(FaultKind::failWrite, block) != nullptr)
        return kStatusError;
    std::copy(data.begin(), data.end(), updateMemory_.begin() + block * kBlockSize);
    readsSinceWrite_[block] = 0;
    return kStatusSuccess;
}

EmulatedDevice::Status EmulatedDevice::readBlock(std::uint32_t block, FirmwareBlock& out) {
    if (block >= kBlockCount || armed(FaultKind::failRead, block) != nullptr)
        return kStatusError;
    std::copy_n(updateMemory_.begin() + block * kBlockSize, kBlockSize, out.begin());
    const std::uint32_t reads = ++readsSinceWrite_[block];
    // Both faults flip the 8 bits of one byte in the copy handed out, 0x12 becoming 0xED, and
    // leave updateMemory_ intact. corruptReadback spoils one read and is then spent; corruptVerify
    // lets the first read after a write pass and spoils the later ones.
    if (const Fault* once = armed(FaultKind::corruptReadback, block)) {
        out[once->byteOffset] ^= 0xFF;
        // Copied because disarm() erases from faults_, which `once` points into.
        const Fault spent = *once;
        disarm(spent);
    } else if (const Fault* verify = armed(FaultKind::corruptVerify, block); verify && reads > 1) {
        out[verify->byteOffset] ^= 0xFF;
    }
    return kStatusSuccess;
}

EmulatedDevice::Status EmulatedDevice::commit() {
    if (!prepared_)
        return kStatusError;
    // prepared_ stays set, so more blocks can be written and committed before the next start.
    installed_ = updateMemory_;
    installedRecord_ = readVersionRecord(installed_);
    return kStatusSuccess;
}

bool EmulatedDevice::arm(const Fault& fault) {
    if (!fault.isValid())
        return false;
    // Removing the fault at the same place first means that arming again replaces it.
    disarm(fault);
    faults_.push_back(fault);
    // Restarts the count, so the next read passes and the one after it is spoiled.
    if (fault.kind == FaultKind::corruptVerify)
        readsSinceWrite_[fault.number] = 0;
    return true;
}

bool EmulatedDevice::disarm(const Fault& fault) {
    return std::erase_if(faults_, [&](const Fault& each) { return each.samePlace(fault); }) != 0;
}

const Fault* EmulatedDevice::armed(FaultKind kind, std::uint32_t number) const {
    const auto found = std::find_if(faults_.begin(), faults_.end(), [&](const Fault& each) {
        return each.kind == kind && each.number == number;
    });
    // Points into faults_, so it is good only until a fault is armed or disarmed.
    return found == faults_.end() ? nullptr : &*found;
}

DeviceStatus EmulatedDevice::status() const {
    return DeviceStatus{
        id_,        serialNumber_,  port_,    plugged(),   service_,         productId_,
        className_, driverVersion_, running_, bootLoader_, installedRecord_, prepared_,
        faults_};
}

} // namespace emulator
