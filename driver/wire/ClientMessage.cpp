/*
 * Turns the messages a client sends into bytes and back. Each message type has a `put` that writes
 * its fields and a `get` that reads them, and `encode` and `decodeClientMessage` hand the whole
 * variant to the codec, which picks the pair by the message's type. The two halves of a pair must
 * name the same fields in the same order and widths, since `get` finds a field only by its
 * position. A `get` also judges values: it returns false for a message whose content is not
 * acceptable, whereas `put` checks nothing.
 */
#include "driver/wire/ClientMessage.h"

#include "driver/wire/MessageCodec.h"
#include "driver/wire/WireLimits.h"

namespace driver::wire {

namespace {

// Given to both `encodeVariant` and `decodeVariant`, which have to agree on it.
constexpr std::uint8_t kFirstClientType = 1;

// Accepts 0x20 to 0x7E. A byte such as 0xE9 is refused whether `char` is signed (-23, below 0x20)
// or unsigned (233, above 0x7E).
bool printable(char c) {
    return c >= 0x20 && c < 0x7F;
}

} // namespace

// The fields of each message, found by the codec's templates (so static, not in the unnamed
// namespace, which their lookup does not search).

static void put(WireWriter& w, const Hello& m) {
    w.u32(kMagic).u16(kProtocolVersion).boolean(m.subscribe);
}
static bool get(WireReader& r, Hello& m) {
    // Both comparisons are stored before they are combined: inside one `&&`, a wrong magic would
    // skip the version's two bytes and `subscribe` would be read from them.
    const bool magic = r.u32() == kMagic;
    const bool version = r.u16() == kProtocolVersion;
    m.subscribe = r.boolean();
    return magic && version;
}

static void put(WireWriter& w, const OpenConnection& m) {
    w.u32(m.request).u64(m.service).u32(m.type);
}
static bool get(WireReader& r, OpenConnection& m) {
    m.request = r.u32();
    m.service = r.u64();
    m.type = r.u32();
    return true;
}

// Has no request number, unlike `OpenConnection` and `CallMethod`: closing does not wait for the
// driver.
static void put(WireWriter& w, const CloseConnection& m) {
    w.u64(m.connection);
}
static bool get(WireReader& r, CloseConnection& m) {
    m.connection = r.u64();
    return true;
}

static void put(WireWriter& w, const CallMethod& m) {
    w.u32(m.request).u64(m.connection).u32(m.selector).u32(m.outputRoom).data(m.input);
}
static bool get(WireReader& r, CallMethod& m) {
    m.request = r.u32();
    m.connection = r.u64();
    m.selector = r.u32();
    m.outputRoom = r.u32();
    m.input = r.data();
    // A room of exactly `kMaxData` is still accepted.
    return m.outputRoom <= kMaxData;
}

static void put(WireWriter& w, const PlugNew& m) {
    w.u32(m.request).u16(m.productId).text(m.firmware).u8(static_cast<std::uint8_t>(m.letter));
    w.u32(m.driverVersion).text(m.serialNumber).u32(m.port);
}
static bool get(WireReader& r, PlugNew& m) {
    m.request = r.u32();
    m.productId = r.u16();
    m.firmware = r.text();
    m.letter = static_cast<char>(r.u8());
    m.driverVersion = r.u32();
    m.serialNumber = r.text();
    m.port = r.u32();
    return printable(m.letter);
}

template <class M>
static void putDevice(WireWriter& w, const M& m) {
    w.u32(m.request).u32(m.device);
}
// Serves messages made of just a request and a device number. Their fields are identical, so only
// the message's type tells an unplug from a notify.
template <class M>
static bool getDevice(WireReader& r, M& m) {
    m.request = r.u32();
    m.device = r.u32();
    return true;
}

static void put(WireWriter& w, const PlugIn& m) {
    putDevice(w, m);
}
static bool get(WireReader& r, PlugIn& m) {
    return getDevice(r, m);
}
static void put(WireWriter& w, const Unplug& m) {
    putDevice(w, m);
}
static bool get(WireReader& r, Unplug& m) {
    return getDevice(r, m);
}
static void put(WireWriter& w, const ClearFaults& m) {
    putDevice(w, m);
}
static bool get(WireReader& r, ClearFaults& m) {
    return getDevice(r, m);
}
static void put(WireWriter& w, const Notify& m) {
    putDevice(w, m);
}
static bool get(WireReader& r, Notify& m) {
    return getDevice(r, m);
}

static void put(WireWriter& w, const UnplugAll& m) {
    w.u32(m.request);
}
static bool get(WireReader& r, UnplugAll& m) {
    m.request = r.u32();
    return true;
}

static void put(WireWriter& w, const StatusQuery& m) {
    w.u32(m.request);
}
static bool get(WireReader& r, StatusQuery& m) {
    m.request = r.u32();
    return true;
}

static void put(WireWriter& w, const ArmFault& m) {
    w.u32(m.request).u32(m.device).text(m.kind).u32(m.number).u8(m.byteOffset).text(m.version);
    w.u8(static_cast<std::uint8_t>(m.letter));
}
static bool get(WireReader& r, ArmFault& m) {
    m.request = r.u32();
    m.device = r.u32();
    m.kind = r.text();
    m.number = r.u32();
    m.byteOffset = r.u8();
    m.version = r.text();
    m.letter = static_cast<char>(r.u8());
    // Unlike in `PlugNew`, a zero letter is accepted here; 0x1F or 0x7F is still refused.
    return m.letter == 0 || printable(m.letter);
}

std::vector<std::uint8_t> encode(const ClientMessage& message) {
    return encodeVariant<kFirstClientType>(message);
}

std::optional<ClientMessage> decodeClientMessage(std::span<const std::uint8_t> body) {
    return decodeVariant<kFirstClientType, ClientMessage>(body);
}

} // namespace driver::wire
