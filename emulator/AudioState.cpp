/*
 * Keeps the settings of one emulated audio interface and checks requested values against the fixed
 * tables and limits here. Setters test their argument before they write, so a refused call changes
 * nothing. Later reads count on that: currentConfiguration() indexes the table with the stored
 * position, and levels() indexes the inputs with the stored routing.
 */
#include "emulator/AudioState.h"

#include <algorithm>
#include <utility>

namespace emulator {

namespace {

// The optical port carries 8 channels up to 48 kHz, 4 at double rate and none at quad rate.
constexpr std::array<QV_DeviceConfiguration, 6> kConfigurations{{
    {44100, 24, 16, 16, 8},
    {48000, 24, 16, 16, 8},
    {88200, 24, 12, 12, 4},
    {96000, 24, 12, 12, 4},
    {176400, 24, 8, 8, 0},
    {192000, 24, 8, 8, 0},
}};

constexpr std::array<std::uint32_t, 6> kBufferSizes{64, 128, 256, 512, 1024, 2048};

// The header gives the power-on configuration as an index and the buffer size as a value. The
// build stops here if a table changes so that index 1 is no longer 48 kHz or 256 frames is no
// longer listed.
static_assert(kConfigurations[AudioState::kPowerOnConfiguration].sampleRate == 48000);
static_assert(std::ranges::find(kBufferSizes, AudioState::kPowerOnBufferSize) !=
              kBufferSizes.end());

constexpr std::uint32_t kAnalogInputs = 8;
// The steady signal at analog input n peaks at kSignalBase + n * kSignalStep.
constexpr std::uint16_t kSignalBase = 0x0800;
constexpr std::uint16_t kSignalStep = 0x0400;
// Each codec's first 8 registers are attenuations, 0 dB at power-on.
constexpr std::uint16_t kAttenuationRegisters = 8;
constexpr std::uint16_t kAttenuation0dB = 0x0FF;

} // namespace

bool AudioState::setDigitalOutSelector(std::uint32_t pair) {
    if (pair >= kOutputPairs)
        return false;
    digitalOutSelector_ = pair;
    return true;
}

std::span<const QV_DeviceConfiguration> AudioState::configurations() {
    return kConfigurations;
}

std::optional<QV_DeviceConfiguration> AudioState::configuration(std::uint32_t index) const {
    if (index >= kConfigurations.size())
        return std::nullopt;
    return kConfigurations[index];
}

const QV_DeviceConfiguration& AudioState::currentConfiguration() const {
    return kConfigurations[configuration_];
}

// Compares the request as a whole, so a listed sample rate with other channel counts is refused.
// The position is what gets stored: the 96000 Hz entry sets configuration_ to 3.
bool AudioState::setConfiguration(const QV_DeviceConfiguration& requested) {
    const auto* found = std::ranges::find(kConfigurations, requested);
    if (found == kConfigurations.end())
        return false;
    configuration_ = static_cast<std::uint32_t>(found - kConfigurations.begin());
    return true;
}

std::span<const std::uint32_t> AudioState::bufferSizes() {
    return kBufferSizes;
}

std::optional<std::uint32_t> AudioState::bufferSize(std::uint32_t index) const {
    if (index >= kBufferSizes.size())
        return std::nullopt;
    return kBufferSizes[index];
}

bool AudioState::setBufferSize(std::uint32_t frames) {
    if (std::ranges::find(kBufferSizes, frames) == kBufferSizes.end())
        return false;
    bufferSize_ = frames;
    return true;
}

bool AudioState::canClockSource(std::uint32_t source) const {
    if (source == QVE_ClockInternal)
        return true;
    // The range test comes first and keeps the shift within the word. The shift binds tighter than
    // &, so this reads bit `source` of lockedInputs, where only the S/PDIF bit is set.
    return source <= QVE_ClockWordClock && (digitalStatus().lockedInputs & 1u << source) != 0;
}

// An empty result means an unknown source, while a known source without lock returns the old one:
// asking for word clock while on the internal clock gives back QVE_ClockInternal. A caller has to
// compare the result with its request to learn whether it took effect.
std::optional<std::uint32_t> AudioState::setClockSource(std::uint32_t source) {
    if (source > QVE_ClockWordClock)
        return std::nullopt;
    if (canClockSource(source))
        clockSource_ = source;
    return clockSource_;
}

QV_DigitalStatus AudioState::digitalStatus() const {
    return {1u << QVE_ClockSPDIF, kSPDIFInputRate};
}

bool AudioState::setUSB1Mode(std::uint32_t mode) {
    if (mode != QVE_USB1ModeOff && mode != QVE_USB1ModeOn)
        return false;
    usb1Mode_ = mode;
    return true;
}

bool AudioState::setDigitalOutMode(std::uint32_t mode) {
    if (mode > QVE_DigitalOutADAT)
        return false;
    digitalOutMode_ = mode;
    return true;
}

std::optional<std::uint32_t> AudioState::routing(bool output, std::uint32_t channel) const {
    if (channel >= kRoutingChannels)
        return std::nullopt;
    return (output ? outputRouting_ : recordRouting_)[channel];
}

// The input is range-checked along with the channel because levels() uses the stored number as an
// index.
bool AudioState::setRouting(bool output, std::uint32_t channel, std::uint32_t input) {
    if (channel >= kRoutingChannels || input >= kRoutingChannels)
        return false;
    (output ? outputRouting_ : recordRouting_)[channel] = input;
    return true;
}

std::optional<std::uint16_t> AudioState::codecRegister(std::uint16_t codec,
                                                       std::uint16_t address) const {
    if (codec >= kCodecs || address >= kCodecRegisters)
        return std::nullopt;
    return codecs_[codec][address];
}

std::optional<std::uint16_t>
AudioState::setCodecRegister(std::uint16_t codec, std::uint16_t address, std::uint16_t value) {
    if (codec >= kCodecs || address >= kCodecRegisters)
        return std::nullopt;
    // Bits above the ninth are dropped: 0x2FF is stored and returned as 0x0FF.
    return codecs_[codec][address] = value & kCodecValueMask;
}

bool AudioState::suspendStreaming() {
    return std::exchange(streaming_, false);
}

QV_LevelInfo AudioState::levels() const {
    QV_LevelInfo levels;
    if (!streaming_)
        return levels;
    // Inputs 0 to 7 get 0x0800 to 0x2400. This loop has to run before the next, which copies from
    // levels.input.
    for (std::uint32_t channel = 0; channel < kAnalogInputs; ++channel)
        levels.input[channel] = static_cast<std::uint16_t>(kSignalBase + channel * kSignalStep);
    for (std::uint32_t channel = 0; channel < kRoutingChannels; ++channel)
        levels.output[channel] = levels.input[outputRouting_[channel]];
    return levels;
}

AudioState::Routing AudioState::identityRouting() {
    Routing routing;
    for (std::uint32_t channel = 0; channel < kRoutingChannels; ++channel)
        routing[channel] = channel;
    return routing;
}

std::array<AudioState::Codec, AudioState::kCodecs> AudioState::powerOnCodecs() {
    std::array<Codec, kCodecs> codecs{};
    // Registers 0 to 7 of each codec get 0x0FF; 8 to 31 keep the zero they were initialised with.
    for (Codec& codec : codecs)
        std::fill_n(codec.begin(), kAttenuationRegisters, kAttenuation0dB);
    return codecs;
}

} // namespace emulator
