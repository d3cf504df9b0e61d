/*
 * Answers the audio-settings commands by translating between a dispatch record and the device's
 * AudioState. A handler reads its arguments from the record's payload, calls AudioState, writes
 * any answer back into the same record and returns a status. AudioState decides which values the
 * device has; a refusal comes back as false or an empty optional and becomes kStatusBadArgument.
 * Handlers keep no state of their own, and addAudioCommands is what makes them reachable.
 */
#include "emulator/AudioCommands.h"

#include "driver/QVE_DriverCommand.h"
#include "emulator/AudioState.h"

#include <array>
#include <bit>
#include <cstring>

namespace emulator {

using driver::kStatusBadArgument;
using driver::kStatusSuccess;
using driver::Status;

namespace {

// Codec registers are addressed by three 16-bit fields at the start of the payload: codec,
// register and value.
constexpr std::size_t kCodecField = 0;
constexpr std::size_t kAddressField = 1;
constexpr std::size_t kValueField = 2;
// Routing: word 0 chooses outputs (1) or record channels (0), word 1 is the channel, word 2 the
// input routed to it.
constexpr std::size_t kRoutingBankWord = 0;
constexpr std::size_t kRoutingChannelWord = 1;
constexpr std::size_t kRoutingInputWord = 2;

AudioState& audio(CommandContext& context) {
    return context.device.audio();
}

// For a setter that has no value to answer: the status alone tells the caller whether the setting
// was taken.
Status accepted(bool taken) {
    return taken ? kStatusSuccess : kStatusBadArgument;
}

// Answers the object's bytes exactly as they lie in memory, so the layout of T is the layout the
// caller sees. The bit_cast compiles only for a trivially copyable T; a single std::uint8_t
// answers one byte.
template <typename T>
void answerRecord(CommandContext& context, const T& value) {
    const auto bytes = std::bit_cast<std::array<std::uint8_t, sizeof(T)>>(value);
    context.record.answerBytes(bytes);
}

// Copies instead of casting a pointer, because the payload bytes need not be aligned for T. The
// value starts uninitialised and the copy fills all of it.
template <typename T>
T readRecord(const DispatchRecord& record) {
    T value;
    std::memcpy(&value, record.range(kPayloadOffset, sizeof value).data(), sizeof value);
    return value;
}

// Reads all three fields, six bytes, and picks one. n must be below 3; it is not checked.
std::uint16_t halfWord(const DispatchRecord& record, std::size_t n) {
    return readRecord<std::array<std::uint16_t, 3>>(record)[n];
}

Status answerWord(CommandContext& context, std::uint32_t value) {
    context.record.answerWord(value);
    return kStatusSuccess;
}

Status getDigitalOutSelector(CommandContext& context) {
    return answerWord(context, audio(context).digitalOutSelector());
}

Status setDigitalOutSelector(CommandContext& context) {
    return accepted(audio(context).setDigitalOutSelector(context.record.word(0)));
}

Status readControlLogic(CommandContext& context) {
    answerRecord(context, audio(context).controlLogic());
    return kStatusSuccess;
}

// Takes any byte, bit 0 included, so this command has no bad argument. Only the first payload byte
// counts.
Status writeControlLogic(CommandContext& context) {
    audio(context).setControlLogic(context.record.byte(kPayloadOffset));
    return kStatusSuccess;
}

Status countConfigurations(CommandContext& context) {
    return answerWord(context, static_cast<std::uint32_t>(AudioState::configurations().size()));
}

// The index runs from 0 to one less than the number countConfigurations answers.
Status getConfiguration(CommandContext& context) {
    const auto configuration = audio(context).configuration(context.record.word(0));
    if (!configuration)
        return kStatusBadArgument;
    answerRecord(context, *configuration);
    return kStatusSuccess;
}

Status currentConfiguration(CommandContext& context) {
    answerRecord(context, audio(context).currentConfiguration());
    return kStatusSuccess;
}

// The caller sends a whole configuration, which must be one of the listed ones. The answer is read
// back from the state instead of echoed, and replaces the request in the record.
Status setConfiguration(CommandContext& context) {
    if (!audio(context).setConfiguration(readRecord<QV_DeviceConfiguration>(context.record)))
        return kStatusBadArgument;
    return currentConfiguration(context);
}

Status countBufferSizes(CommandContext& context) {
    return answerWord(context, static_cast<std::uint32_t>(AudioState::bufferSizes().size()));
}

Status getBufferSize(CommandContext& context) {
    const auto frames = audio(context).bufferSize(context.record.word(0));
    return frames ? answerWord(context, *frames) : kStatusBadArgument;
}

Status currentBufferSize(CommandContext& context) {
    return answerWord(context, audio(context).currentBufferSize());
}

Status setBufferSize(CommandContext& context) {
    if (!audio(context).setBufferSize(context.record.word(0)))
        return kStatusBadArgument;
    return currentBufferSize(context);
}

// A source that cannot be used is an answer of 0, not a failed command.
Status canClockSource(CommandContext& context) {
    return answerWord(context, audio(context).canClockSource(context.record.word(0)) ? 1 : 0);
}

Status currentClockSource(CommandContext& context) {
    return answerWord(context, audio(context).clockSource());
}

// Success does not mean the clock changed. A source the device has but cannot use now succeeds and
// answers the source still in force, so the caller has to compare the answer with what it asked
// for. Only a source the device lacks fails.
Status setClockSource(CommandContext& context) {
    const auto inForce = audio(context).setClockSource(context.record.word(0));
    return inForce ? answerWord(context, *inForce) : kStatusBadArgument;
}

Status digitalStatus(CommandContext& context) {
    answerRecord(context, audio(context).digitalStatus());
    return kStatusSuccess;
}

Status getUSB1Mode(CommandContext& context) {
    return answerWord(context, audio(context).usb1Mode());
}

Status setUSB1Mode(CommandContext& context) {
    if (!audio(context).setUSB1Mode(context.record.word(0)))
        return kStatusBadArgument;
    return getUSB1Mode(context);
}

Status getDigitalOutMode(CommandContext& context) {
    return answerWord(context, audio(context).digitalOutMode());
}

Status setDigitalOutMode(CommandContext& context) {
    if (!audio(context).setDigitalOutMode(context.record.word(0)))
        return kStatusBadArgument;
    return getDigitalOutMode(context);
}

// While streaming is suspended this still succeeds, with silent levels.
Status readLevels(CommandContext& context) {
    answerRecord(context, audio(context).levels());
    return kStatusSuccess;
}

Status resumeStreaming(CommandContext& context) {
    audio(context).resumeStreaming();
    return kStatusSuccess;
}

// Answers 1 when this call stopped running streaming and 0 when it was already suspended. Two
// calls in a row answer 1, then 0, and both succeed.
Status suspendStreaming(CommandContext& context) {
    return answerWord(context, audio(context).suspendStreaming() ? 1 : 0);
}

// The routing value is answered in word 2; words 0 and 1 stay as sent.
Status answerRouting(CommandContext& context) {
    // A bank other than 1 would count as the record channels here, so callers check validBank
    // first.
    const auto input = audio(context).routing(context.record.word(kRoutingBankWord) == 1,
                                              context.record.word(kRoutingChannelWord));
    if (!input)
        return kStatusBadArgument;
    context.record.setWord(kRoutingInputWord, *input);
    return kStatusSuccess;
}

// Refuses a bank of 2 or more, which the comparison with 1 in the handlers would otherwise take
// for bank 0.
bool validBank(const DispatchRecord& record) {
    return record.word(kRoutingBankWord) <= 1;
}

Status getRouting(CommandContext& context) {
    return validBank(context.record) ? answerRouting(context) : kStatusBadArgument;
}

Status setRouting(CommandContext& context) {
    const DispatchRecord& record = context.record;
    // The bank is checked before setRouting is called, so a request with a bad bank changes
    // nothing.
    if (!validBank(record) || !audio(context).setRouting(record.word(kRoutingBankWord) == 1,
                                                         record.word(kRoutingChannelWord),
                                                         record.word(kRoutingInputWord)))
        return kStatusBadArgument;
    // Words 0 and 1 are still the request's, so this looks up the channel just set and puts the
    // input in force in word 2.
    return answerRouting(context);
}

// Answers in the request's own layout, six bytes, with the codec and register repeated ahead of
// the value.
Status answerCodecRegister(CommandContext& context, std::uint16_t codec, std::uint16_t address,
                           std::uint16_t value) {
    answerRecord(context, std::array<std::uint16_t, 3>{codec, address, value});
    return kStatusSuccess;
}

// The value field of the request is ignored; the answer overwrites it.
Status getCodecRegister(CommandContext& context) {
    const std::uint16_t codec = halfWord(context.record, kCodecField);
    const std::uint16_t address = halfWord(context.record, kAddressField);
    const auto value = audio(context).codecRegister(codec, address);
    return value ? answerCodecRegister(context, codec, address, *value) : kStatusBadArgument;
}

// Answers the value in force, which can differ from the one sent: registers keep 9 bits, so 0x2A5
// comes back as 0x0A5.
Status setCodecRegister(CommandContext& context) {
    const std::uint16_t codec = halfWord(context.record, kCodecField);
    const std::uint16_t address = halfWord(context.record, kAddressField);
    const auto inForce =
        audio(context).setCodecRegister(codec, address, halfWord(context.record, kValueField));
    return inForce ? answerCodecRegister(context, codec, address, *inForce) : kStatusBadArgument;
}

} // namespace

// Ties each command number to its handler. The handlers are local to this file, so a new one does
// nothing until it is added here.
void addAudioCommands(CommandTable& table) {
    table.add(kGetDigitalOutSelector, getDigitalOutSelector);
    table.add(kSetDigitalOutSelector, setDigitalOutSelector);
    table.add(kReadControlLogic, readControlLogic);
    table.add(kWriteControlLogic, writeControlLogic);
    table.add(kCountConfigurations, countConfigurations);
    table.add(kGetConfiguration, getConfiguration);
    table.add(kCurrentConfiguration, currentConfiguration);
    table.add(kSetConfiguration, setConfiguration);
    table.add(kCountBufferSizes, countBufferSizes);
    table.add(kGetBufferSize, getBufferSize);
    table.add(kCurrentBufferSize, currentBufferSize);
    table.add(kSetBufferSize, setBufferSize);
    table.add(kCanClockSource, canClockSource);
    table.add(kCurrentClockSource, currentClockSource);
    table.add(kSetClockSource, setClockSource);
    table.add(kDigitalStatus, digitalStatus);
    table.add(kGetUSB1Mode, getUSB1Mode);
    table.add(kSetUSB1Mode, setUSB1Mode);
    table.add(kGetDigitalOutMode, getDigitalOutMode);
    table.add(kSetDigitalOutMode, setDigitalOutMode);
    table.add(kReadLevelInfo, readLevels);
    table.add(kResumeStreaming, resumeStreaming);
    table.add(kSuspendStreaming, suspendStreaming);
    table.add(kGetRouting, getRouting);
    table.add(kSetRouting, setRouting);
    table.add(kGetWMRegister, getCodecRegister);
    table.add(kSetWMRegister, setCodecRegister);
}

} // namespace emulator
