/*
 * Turns the audio settings of a USBDevice into QV_Dispatch exchanges with the driver: a method
 * builds a record, dispatch() sends it, and the answer is read back out of the same record. The
 * helpers differ in what they take from the answer: one word, a setting value, a whole struct, a
 * routing value or a codec register. Failures come back as ordinary return values such as -1, 0,
 * false or the channel number, some of which can also be genuine answers. Changing a control-logic
 * bit takes two exchanges, held together by controlLogicMutex_.
 */
#include "device/USBDevice.h"

#include <cstring>
#include <optional>
#include <type_traits>

namespace {

constexpr std::uint8_t kMixOutSelBit = 1u << 3;
constexpr std::uint8_t kDigitalMonBit = 1u << 4;

// Routing: word 0 the boolean, word 1 the channel, word 2 the routing value.
constexpr std::size_t kRoutingValueWord = 2;
// Codec registers: three 16-bit fields at the start of the payload.
constexpr std::size_t kWMValueHalfWord = 2;

QV_Dispatch withWord(std::uint32_t command, std::uint32_t word0) {
    QV_Dispatch record(command);
    record.setWord(0, word0);
    return record;
}

// Word 0 of the answer, or nothing when the driver cannot be asked.
std::optional<std::uint32_t> askWord(USBDevice& device, QV_Dispatch record) {
    if (!device.dispatch(record, true))
        return std::nullopt;
    return record.word(0);
}

std::optional<std::uint32_t> askWord(USBDevice& device, std::uint32_t command) {
    return askWord(device, QV_Dispatch(command));
}

// The answer as one of the setting enumerations, passed through unchanged; Unknown (-1) when
// the driver cannot be asked.
template <class Setting>
Setting askSetting(USBDevice& device, QV_Dispatch record) {
    // The enum needs a fixed 32-bit signed type: only then can the cast hold any word the driver
    // sends, even one with no enumerator.
    static_assert(std::is_same_v<std::underlying_type_t<Setting>, std::int32_t>);
    const auto answer = askWord(device, record);
    // 0xFFFFFFFF from the driver also becomes -1 and so reads the same as a failed call.
    return static_cast<Setting>(answer ? static_cast<std::int32_t>(*answer) : -1);
}

template <class Setting>
std::uint32_t settingWord(Setting value) {
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(value));
}

// Sends `record` with size check and copies the answer's first bytes into `answer`, which stays
// as it was on failure.
template <class Record>
bool askRecord(USBDevice& device, QV_Dispatch record, Record& answer) {
    // The copy below moves raw bytes, so the struct must allow that and fit in the 256-byte
    // payload.
    static_assert(std::is_trivially_copyable_v<Record> &&
                  sizeof(Record) <= QV_Dispatch::kPayloadSize);
    if (!device.dispatch(record, true))
        return false;
    std::memcpy(&answer, record.payload.data(), sizeof answer);
    return true;
}

// The bits are in the first payload byte; a failed read gives nothing, which getOrvCpldMixOutSel
// and getOrvCpldDigitalMon both report as false.
std::optional<std::uint8_t> readControlLogic(USBDevice& device) {
    QV_Dispatch record(kReadControlLogic);
    if (!device.dispatch(record, false))
        return std::nullopt;
    return record.payload[0];
}

// Output channel 2 with value 5 gives words 1, 2, 5.
QV_Dispatch routingRecord(std::uint32_t command, bool output, int channel, int value) {
    QV_Dispatch record = withWord(command, output ? 1 : 0);
    record.setWord(1, static_cast<std::uint32_t>(channel));
    record.setWord(kRoutingValueWord, static_cast<std::uint32_t>(value));
    return record;
}

int askRouting(USBDevice& device, QV_Dispatch record, int failure) {
    if (!device.dispatch(record, true))
        return failure;
    return static_cast<int>(record.word(kRoutingValueWord));
}

// The three fields lie at payload bytes 0, 2 and 4. The answer is taken from the value field, and
// 0 stands for a failed exchange as well as for a register that holds 0.
unsigned short askWMRegister(USBDevice& device, std::uint32_t command, unsigned short codec,
                             unsigned short address, unsigned short value) {
    QV_Dispatch record(command);
    record.setHalfWord(0, codec);
    record.setHalfWord(1, address);
    record.setHalfWord(kWMValueHalfWord, value);
    if (!device.dispatch(record, true))
        return 0;
    return record.halfWord(kWMValueHalfWord);
}

} // namespace

std::int32_t USBDevice::getDigitalOutSelector() {
    const auto selector = askWord(*this, kGetDigitalOutSelector);
    return selector ? static_cast<std::int32_t>(*selector) : -1;
}

bool USBDevice::setDigitalOutSelector(std::int32_t selector) {
    QV_Dispatch record = withWord(kSetDigitalOutSelector, static_cast<std::uint32_t>(selector));
    return dispatch(record, false);
}

bool USBDevice::getOrvCpldMixOutSel() {
    const auto value = readControlLogic(*this);
    return value && (*value & kMixOutSelBit) != 0;
}

bool USBDevice::getOrvCpldDigitalMon() {
    const auto value = readControlLogic(*this);
    return value && (*value & kDigitalMonBit) != 0;
}

bool USBDevice::setOrvCpldMixOutSel(bool on) {
    return setControlLogicBit(kMixOutSelBit, on);
}

bool USBDevice::setOrvCpldDigitalMon(bool on) {
    return setControlLogicBit(kDigitalMonBit, on);
}

// Reads the control byte, changes one bit and writes the byte back. The mutex covers both
// exchanges, since two threads changing different bits could otherwise each write back a stale
// byte and undo the other's change. With 0x10 read, switching 0x08 on writes 0x18; switching it
// off again writes 0x10. A failed read ends the call before anything is written.
bool USBDevice::setControlLogicBit(std::uint8_t bit, bool on) {
    std::lock_guard lock(controlLogicMutex_);
    QV_Dispatch record(kReadControlLogic);
    if (!dispatch(record, false))
        return false;
    // The rest of the record goes back as the driver answered it.
    record.command = kWriteControlLogic;
    unsigned char& value = record.payload[0];
    value = static_cast<unsigned char>(on ? value | bit : value & ~bit);
    return dispatch(record, false);
}

std::uint32_t USBDevice::getCountConfigurations() {
    return askWord(*this, kCountConfigurations).value_or(0);
}

bool USBDevice::getConfiguration(std::uint32_t index, QV_DeviceConfiguration& configuration) {
    return askRecord(*this, withWord(kGetConfiguration, index), configuration);
}

bool USBDevice::getCurrentConfiguration(QV_DeviceConfiguration& configuration) {
    return askRecord(*this, QV_Dispatch(kCurrentConfiguration), configuration);
}

// `requested` is a copy and `result` is filled only after the driver has answered, so both may
// come from the same object. On failure `result` keeps its old contents.
bool USBDevice::setConfiguration(QV_DeviceConfiguration requested, QV_DeviceConfiguration& result) {
    QV_Dispatch record(kSetConfiguration);
    std::memcpy(record.payload.data(), &requested, sizeof requested);
    return askRecord(*this, record, result);
}

std::uint32_t USBDevice::getCountBufferSizes() {
    return askWord(*this, kCountBufferSizes).value_or(0);
}

std::uint32_t USBDevice::getBufferSize(std::uint32_t index) {
    return askWord(*this, withWord(kGetBufferSize, index)).value_or(0);
}

std::uint32_t USBDevice::getCurrentBufferSize() {
    return askWord(*this, kCurrentBufferSize).value_or(0);
}

std::uint32_t USBDevice::setBufferSize(std::uint32_t size) {
    return askWord(*this, withWord(kSetBufferSize, size)).value_or(0);
}

bool USBDevice::canClockSource(QVE_ClockSource source) {
    // An empty optional compares unequal to 1, so a failed call gives false, as does any answer
    // other than exactly 1.
    return askWord(*this, withWord(kCanClockSource, settingWord(source))) == 1u;
}

QVE_ClockSource USBDevice::getCurrentClockSource() {
    return askSetting<QVE_ClockSource>(*this, QV_Dispatch(kCurrentClockSource));
}

QVE_ClockSource USBDevice::setClockSource(QVE_ClockSource source) {
    return askSetting<QVE_ClockSource>(*this, withWord(kSetClockSource, settingWord(source)));
}

bool USBDevice::getDigitalStatus(QV_DigitalStatus& status) {
    return askRecord(*this, QV_Dispatch(kDigitalStatus), status);
}

QVE_USB1Mode USBDevice::getUSB1Mode() {
    return askSetting<QVE_USB1Mode>(*this, QV_Dispatch(kGetUSB1Mode));
}

QVE_USB1Mode USBDevice::setUSB1Mode(QVE_USB1Mode mode) {
    return askSetting<QVE_USB1Mode>(*this, withWord(kSetUSB1Mode, settingWord(mode)));
}

QVE_DigitalOutMode USBDevice::getDigitalOutMode() {
    return askSetting<QVE_DigitalOutMode>(*this, QV_Dispatch(kGetDigitalOutMode));
}

QVE_DigitalOutMode USBDevice::setDigitalOutMode(QVE_DigitalOutMode mode) {
    return askSetting<QVE_DigitalOutMode>(*this, withWord(kSetDigitalOutMode, settingWord(mode)));
}

// Leaves `levels` alone while the device is closed, but clears it when the exchange with an open
// device fails, so old peaks do not linger.
bool USBDevice::readLevelInfo(QV_LevelInfo& levels) {
    if (!isOpen())
        return false;
    if (askRecord(*this, QV_Dispatch(kReadLevelInfo), levels))
        return true;
    levels = QV_LevelInfo{};
    return false;
}

// True means only that the exchange succeeded; unlike in suspendStreaming, the answer word is not
// looked at.
bool USBDevice::resumeStreaming() {
    QV_Dispatch record(kResumeStreaming);
    return dispatch(record, true);
}

bool USBDevice::suspendStreaming() {
    const auto suspended = askWord(*this, kSuspendStreaming);
    return suspended && *suspended != 0;
}

int USBDevice::getRouting(bool output, int channel) {
    // The channel fills the value word too and is also the failure result, so a failed query for
    // channel 3 returns 3.
    return askRouting(*this, routingRecord(kGetRouting, output, channel, channel), channel);
}

int USBDevice::setRouting(bool output, int channel, int input) {
    // On failure the result is `channel`, not `input`: a failed setRouting(true, 2, 5) returns 2.
    return askRouting(*this, routingRecord(kSetRouting, output, channel, input), channel);
}

unsigned short USBDevice::getWMRegister(unsigned short codec, unsigned short address) {
    return askWMRegister(*this, kGetWMRegister, codec, address, 0);
}

unsigned short USBDevice::setWMRegister(unsigned short codec, unsigned short address,
                                        unsigned short value) {
    return askWMRegister(*this, kSetWMRegister, codec, address, value);
}
