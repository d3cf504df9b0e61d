/*
 * Turns each daemon message into a wire frame and back. encode and decodeDaemonMessage hand the
 * variant to the codec's templates, which pick the put or get overload for the message held. Each
 * pair must name the same fields in the same order and widths, since the wire carries no field
 * names. Lists go out as a 32-bit count followed by the items. A list over its limit throws when
 * encoding, while bad input when decoding gives nothing.
 */
#include "driver/wire/DaemonMessage.h"

#include "driver/DriverBackend.h"
#include "driver/wire/MessageCodec.h"
#include "driver/wire/WireLimits.h"

#include <stdexcept>

namespace driver::wire {

namespace {

// Added to a message's place in the variant to make its type byte: ServicesPresent is 64 and
// Refused, the ninth, is 72. A body whose type is 63 or 73 decodes to nothing.
constexpr std::uint8_t kFirstDaemonType = 64;
// The fewest bytes one item of a list takes on the wire.
constexpr std::size_t kServiceSize = 8 + 2 + 2 + 4;
// An empty text still takes its 16-bit length.
constexpr std::size_t kTextSize = 2;

// Runs before the count is written, so a sender fails on a list that the matching get, which uses
// the same limit, would refuse.
template <class T>
void checkCount(const std::vector<T>& items, std::size_t limit) {
    if (items.size() > limit)
        throw std::length_error("wire list over its limit");
}

} // namespace

// The fields of each message, found by the codec's templates (so static, not in the unnamed
// namespace, which their lookup does not search).

static void putServices(WireWriter& w, const std::vector<Service>& services) {
    // The count is not the only bound: 1024 services fit one frame only if they average under 64
    // bytes each, 16 of them fixed. Past that, finish() throws.
    checkCount(services, kMaxServicesPerMessage);
    w.u32(static_cast<std::uint32_t>(services.size()));
    for (const Service& service : services)
        w.u64(service.id)
            .text(service.className)
            .text(service.serialNumber)
            .u32(service.locationID);
}
// Returns false when a serial number is not a valid one, which makes decodeOne drop the whole
// message, not just that service. An empty list passes.
static bool getServices(WireReader& r, std::vector<Service>& services) {
    const std::size_t count = r.count(kServiceSize, kMaxServicesPerMessage);
    services.resize(count);
    bool identified = true;
    for (Service& service : services) {
        service.id = r.u64();
        service.className = r.text();
        service.serialNumber = r.text();
        service.locationID = r.u32();
        // Keeps the first failure: once false, later serial numbers are read but no longer
        // checked.
        identified = identified && driver::isSerialNumber(service.serialNumber);
    }
    return identified;
}

static void put(WireWriter& w, const ServicesPresent& m) {
    putServices(w, m.services);
}
static bool get(WireReader& r, ServicesPresent& m) {
    return getServices(r, m.services);
}
static void put(WireWriter& w, const ServicesPublished& m) {
    putServices(w, m.services);
}
static bool get(WireReader& r, ServicesPublished& m) {
    return getServices(r, m.services);
}

static void put(WireWriter& w, const ServicesTerminated& m) {
    checkCount(m.services, kMaxServicesPerMessage);
    w.u32(static_cast<std::uint32_t>(m.services.size()));
    for (const std::uint64_t service : m.services)
        w.u64(service);
}
static bool get(WireReader& r, ServicesTerminated& m) {
    m.services.resize(r.count(8, kMaxServicesPerMessage));
    for (std::uint64_t& service : m.services)
        service = r.u64();
    return true;
}

static void put(WireWriter& w, const ServiceMessage& m) {
    checkCount(m.argument, kMaxMessageWords);
    w.u64(m.service).u32(m.messageType).u32(static_cast<std::uint32_t>(m.argument.size()));
    for (const std::uint32_t word : m.argument)
        w.u32(word);
}
// With three argument words the body is 1 + 8 + 4 + 4 + 12 = 29 bytes, the type byte included.
static bool get(WireReader& r, ServiceMessage& m) {
    m.service = r.u64();
    m.messageType = r.u32();
    m.argument.resize(r.count(4, kMaxMessageWords));
    for (std::uint32_t& word : m.argument)
        word = r.u32();
    return true;
}

static void put(WireWriter& w, const ConnectionOpened& m) {
    w.u32(m.request).i32(m.status).u64(m.connection);
}
static bool get(WireReader& r, ConnectionOpened& m) {
    m.request = r.u32();
    m.status = r.i32();
    m.connection = r.u64();
    return true;
}

static void put(WireWriter& w, const MethodAnswered& m) {
    w.u32(m.request).i32(m.status).data(m.output);
}
static bool get(WireReader& r, MethodAnswered& m) {
    m.request = r.u32();
    m.status = r.i32();
    m.output = r.data();
    return true;
}

static void put(WireWriter& w, const ControlDone& m) {
    w.u32(m.request).boolean(m.ok).u32(m.device).text(m.error);
}
static bool get(WireReader& r, ControlDone& m) {
    m.request = r.u32();
    m.ok = r.boolean();
    m.device = r.u32();
    m.error = r.text();
    return true;
}

static void put(WireWriter& w, const DeviceEntry& m) {
    checkCount(m.faults, kMaxFaultsPerDevice);
    w.u32(m.request).u32(m.id).text(m.serialNumber).u32(m.port);
    w.boolean(m.plugged).u16(m.productId).text(m.firmware);
    w.u8(static_cast<std::uint8_t>(m.letter)).boolean(m.bootLoader);
    w.u32(static_cast<std::uint32_t>(m.faults.size()));
    for (const std::string& fault : m.faults)
        w.text(fault);
}
static bool get(WireReader& r, DeviceEntry& m) {
    m.request = r.u32();
    m.id = r.u32();
    m.serialNumber = r.text();
    m.port = r.u32();
    m.plugged = r.boolean();
    m.productId = r.u16();
    m.firmware = r.text();
    m.letter = static_cast<char>(r.u8());
    m.bootLoader = r.boolean();
    // A count of 64 needs at least 128 bytes left in the body, so a short frame cannot claim a
    // long list.
    m.faults.resize(r.count(kTextSize, kMaxFaultsPerDevice));
    for (std::string& fault : m.faults)
        fault = r.text();
    // The letter must be printable ASCII, 0x20 to 0x7E. A byte from 0x80 up fails whether char is
    // signed (negative, below 0x20) or unsigned (above 0x7E).
    return m.letter >= 0x20 && m.letter < 0x7F && driver::isSerialNumber(m.serialNumber);
}

static void put(WireWriter& w, const Refused& m) {
    w.text(m.reason);
}
static bool get(WireReader& r, Refused& m) {
    m.reason = r.text();
    // A refusal says why: a person is told it.
    return !m.reason.empty();
}

std::vector<std::uint8_t> encode(const DaemonMessage& message) {
    return encodeVariant<kFirstDaemonType>(message);
}

// Bytes left over after the last field make the result empty, just as missing ones do, so adding a
// field to a message breaks peers that lack it.
std::optional<DaemonMessage> decodeDaemonMessage(std::span<const std::uint8_t> body) {
    return decodeVariant<kFirstDaemonType, DaemonMessage>(body);
}

} // namespace driver::wire
