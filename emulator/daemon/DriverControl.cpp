#include "emulator/daemon/DriverControl.h"

#include "driver/wire/WireLimits.h"
#include "emulator/Fault.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace emulator::daemon {

namespace {

using Answer = std::vector<driver::wire::DaemonMessage>;

// `device` is given only when a new device was plugged in, to tell the client its id; otherwise it
// stays 0.
Answer done(std::uint32_t request, std::uint32_t device = 0) {
    return {driver::wire::ControlDone{request, true, device, {}}};
}

Answer refused(std::uint32_t request, std::string reason) {
    // A reason quotes the request, whose texts may each fill the wire's limit.
    if (reason.size() > driver::wire::kMaxText)
        reason.resize(driver::wire::kMaxText);
    return {driver::wire::ControlDone{request, false, 0, std::move(reason)}};
}

std::string noDevice(std::uint32_t device) {
    return "no device " + std::to_string(device);
}

bool isLetter(char letter) {
    return letter >= 'A' && letter <= 'Z';
}

// A firmware's own record may hold any bytes; the wire carries printable text only.
char printable(char c) {
    // Keeps 0x20 to 0x7E. Bytes from 0x80 up become '?' whether char is signed or not: as negative
    // values they fail the first test, as positive ones the second.
    return c >= 0x20 && c < 0x7F ? c : '?';
}

std::string printable(std::string text) {
    // The lambda picks the single-character overload; the overloaded name alone could not be
    // passed to transform.
    std::transform(text.begin(), text.end(), text.begin(), [](char c) { return printable(c); });
    return text;
}

} // namespace

Answer DriverControl::answer(const driver::wire::PlugNew& request) {
    if (!isLetter(request.letter))
        return refused(request.request, "invalid compatibility letter '" +
                                            std::string(1, request.letter) + "': use A to Z");
    const auto firmware = FirmwareVersion::parse(request.firmware, request.letter);
    if (!firmware)
        return refused(request.request, "invalid firmware version \"" + request.firmware +
                                            "\": write a release such as 1.00");
    DeviceConfig config;
    config.productId = request.productId;
    config.firmware = *firmware;
    config.driverVersion = request.driverVersion;
    if (!request.serialNumber.empty())
        config.serialNumber = request.serialNumber;
    if (request.port != 0)
        config.port = request.port;
    try {
        return done(request.request, driver_.plugNew(config));
    } catch (const std::invalid_argument& error) {
        return refused(request.request, error.what());
    }
}

Answer DriverControl::answer(const driver::wire::PlugIn& request) {
    const auto device = driver_.status(request.device);
    if (!device)
        return refused(request.request, noDevice(request.device));
    // The result of plugIn counts as well, because the device may have been plugged in since its
    // status was read, for instance by the demo's timer.
    if (device->plugged || !driver_.plugIn(request.device))
        return refused(request.request,
                       "device " + std::to_string(request.device) + " is already plugged in");
    return done(request.request);
}

Answer DriverControl::answer(const driver::wire::Unplug& request) {
    if (!driver_.unplug(request.device))
        return refused(request.request, noDevice(request.device));
    return done(request.request);
}

Answer DriverControl::answer(const driver::wire::UnplugAll& request) {
    // The ids are collected first and handed over in one call. With no devices the list is empty
    // and the request still succeeds.
    std::vector<DeviceId> all;
    for (const DeviceStatus& device : driver_.devices())
        all.push_back(device.id);
    driver_.unplug(all);
    return done(request.request);
}

// Builds the fault from the request, or returns nothing with the reason in `error`. The kind
// decides which fields are read; the others are ignored, even if the client filled them in.
std::optional<Fault> DriverControl::faultOf(const driver::wire::ArmFault& request,
                                            const DeviceStatus& device, std::string& error) const {
    const auto kind = faultKindByName(request.kind);
    if (!kind) {
        error = "unknown fault \"" + request.kind + "\"";
        return std::nullopt;
    }
    // Only the arguments a kind takes are kept: the device looks its faults up by them.
    switch (faultArgument(*kind)) {
    case FaultArgument::none:
        return Fault::of(*kind);
    case FaultArgument::command:
        return Fault::of(*kind, request.number);
    case FaultArgument::block:
        // Both indexes count from 0, so a number equal to kBlockCount or an offset equal to
        // kBlockSize is already out of range.
        if (request.number >= kBlockCount || request.byteOffset >= kBlockSize) {
            error = "block " + std::to_string(request.number) + " byte " +
                    std::to_string(request.byteOffset) + " is out of range: blocks are 0 to " +
                    std::to_string(kBlockCount - 1) + ", bytes 0 to " +
                    std::to_string(kBlockSize - 1);
            return std::nullopt;
        }
        return Fault::of(*kind, request.number, request.byteOffset);
    // Leaves the switch for the version handling below, the one kind of argument that also needs
    // the device's state.
    case FaultArgument::version:
        break;
    }
    // Letter 0 stands for the letter of the running firmware: version 1.02 without a letter, on a
    // device running letter B, gives 1.02 with B.
    const char letter = request.letter == 0 ? device.running.letter : request.letter;
    const auto version = FirmwareVersion::parse(request.version, letter);
    // The letter is checked here as well because one taken from the device comes from its firmware
    // and need not be A to Z.
    if (!version || !isLetter(letter)) {
        error = "invalid version \"" + request.version + "\": write a release such as 1.02";
        return std::nullopt;
    }
    return Fault::returnVersion(*version);
}

Answer DriverControl::answer(const driver::wire::ArmFault& request) {
    const auto device = driver_.status(request.device);
    if (!device)
        return refused(request.request, noDevice(request.device));
    std::string error;
    const auto fault = faultOf(request, *device, error);
    if (!fault)
        return refused(request.request, error);
    // A fault at the same place as an armed one takes over its slot and does not add to the count.
    // A device with kMaxFaults armed therefore still accepts a changed version of one of them, but
    // not a fault at a new place.
    const bool replaces = std::any_of(device->faults.begin(), device->faults.end(),
                                      [&](const Fault& armed) { return armed.samePlace(*fault); });
    if (!replaces && device->faults.size() >= kMaxFaults)
        return refused(request.request, "too many faults armed on device " +
                                            std::to_string(request.device) + ": at most " +
                                            std::to_string(kMaxFaults));
    if (!driver_.arm(request.device, *fault))
        return refused(request.request, "the device refused the fault " + fault->describe());
    return done(request.request);
}

Answer DriverControl::answer(const driver::wire::ClearFaults& request) {
    if (!driver_.clearFaults(request.device))
        return refused(request.request, noDevice(request.device));
    return done(request.request);
}

Answer DriverControl::answer(const driver::wire::Notify& request) {
    // Asked first to tell an unknown id from an unplugged device, since a false from notify is
    // reported as the latter.
    if (!driver_.status(request.device))
        return refused(request.request, noDevice(request.device));
    if (!driver_.notify(request.device))
        return refused(request.request,
                       "device " + std::to_string(request.device) + " is not plugged in");
    return done(request.request);
}

Answer DriverControl::answer(const driver::wire::StatusQuery& request) {
    Answer answer;
    for (const DeviceStatus& device : driver_.devices()) {
        driver::wire::DeviceEntry entry{request.request,
                                        device.id,
                                        device.serialNumber,
                                        device.port,
                                        device.plugged,
                                        device.productId,
                                        printable(device.running.reportedText),
                                        printable(device.running.letter),
                                        device.bootLoader,
                                        {}};
        for (const Fault& fault : device.faults)
            entry.faults.push_back(printable(fault.describe()));
        answer.push_back(std::move(entry));
    }
    answer.push_back(driver::wire::ControlDone{request.request, true, 0, {}});
    return answer;
}

} // namespace emulator::daemon
