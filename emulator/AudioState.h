#pragma once

#include "driver/QVE_AudioSettings.h"
#include "driver/QV_DeviceConfiguration.h"
#include "driver/QV_DigitalStatus.h"
#include "driver/QV_LevelInfo.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace emulator {

// The audio settings of one emulated RK-7700 as its driver keeps them, starting from the
// interface's power-on values. A setter takes only a value the device has and leaves the setting
// as it was otherwise; what a setter returns is the setting now in force. Not locked: the
// driver serialises every call.
//
// The device: 8 analog and 8 optical (ADAT) channels each way, a S/PDIF source at 48 kHz
// connected to its coaxial input and nothing at its optical or word-clock inputs.
class AudioState {
public:
    static constexpr std::uint32_t kOutputPairs = 4;
    static constexpr std::uint32_t kRoutingChannels = QV_LevelInfo::kChannels;
    static constexpr std::uint16_t kCodecs = 4;
    static constexpr std::uint16_t kCodecRegisters = 32;
    // The codecs' registers hold 9 bits.
    static constexpr std::uint16_t kCodecValueMask = 0x1FF;
    static constexpr std::uint32_t kSPDIFInputRate = 48000;
    // Bit 3 selects the mix out, bit 4 the digital monitor; bit 0 (codecs out of reset) is the
    // control logic's own.
    static constexpr std::uint8_t kPowerOnControlLogic = 0x01;
    // 48 kHz.
    static constexpr std::uint32_t kPowerOnConfiguration = 1;
    static constexpr std::uint32_t kPowerOnBufferSize = 256;

    // The analog output pair that feeds the digital output, from 0.
    [[nodiscard]] std::uint32_t digitalOutSelector() const { return digitalOutSelector_; }
    bool setDigitalOutSelector(std::uint32_t pair);

    [[nodiscard]] std::uint8_t controlLogic() const { return controlLogic_; }
    void setControlLogic(std::uint8_t value) { controlLogic_ = value; }

    [[nodiscard]] static std::span<const QV_DeviceConfiguration> configurations();
    [[nodiscard]] std::optional<QV_DeviceConfiguration> configuration(std::uint32_t index) const;
    [[nodiscard]] const QV_DeviceConfiguration& currentConfiguration() const;
    // Takes only one of the listed configurations, whole.
    bool setConfiguration(const QV_DeviceConfiguration& requested);

    // In frames.
    [[nodiscard]] static std::span<const std::uint32_t> bufferSizes();
    [[nodiscard]] std::optional<std::uint32_t> bufferSize(std::uint32_t index) const;
    [[nodiscard]] std::uint32_t currentBufferSize() const { return bufferSize_; }
    bool setBufferSize(std::uint32_t frames);

    // The internal clock always, and an external source while its input is locked.
    [[nodiscard]] bool canClockSource(std::uint32_t source) const;
    [[nodiscard]] std::uint32_t clockSource() const { return clockSource_; }
    // Nothing for a source the device does not have; a source it cannot use now leaves the clock
    // as it was.
    std::optional<std::uint32_t> setClockSource(std::uint32_t source);

    [[nodiscard]] QV_DigitalStatus digitalStatus() const;

    [[nodiscard]] std::uint32_t usb1Mode() const { return usb1Mode_; }
    bool setUSB1Mode(std::uint32_t mode);
    [[nodiscard]] std::uint32_t digitalOutMode() const { return digitalOutMode_; }
    bool setDigitalOutMode(std::uint32_t mode);

    // The input that feeds a channel: with `output` a physical output channel (the hardware
    // monitor), otherwise a record channel. Every channel starts from the input of its own
    // number.
    [[nodiscard]] std::optional<std::uint32_t> routing(bool output, std::uint32_t channel) const;
    bool setRouting(bool output, std::uint32_t channel, std::uint32_t input);

    [[nodiscard]] std::optional<std::uint16_t> codecRegister(std::uint16_t codec,
                                                             std::uint16_t address) const;
    // The value now in force (its low 9 bits); nothing for a register the codecs do not have.
    std::optional<std::uint16_t> setCodecRegister(std::uint16_t codec, std::uint16_t address,
                                                  std::uint16_t value);

    [[nodiscard]] bool streaming() const { return streaming_; }
    // True when streaming ran and is now suspended.
    bool suspendStreaming();
    void resumeStreaming() { streaming_ = true; }

    // The analog inputs carry a steady signal, the optical ones silence; each output shows the
    // input routed to it. All silent while streaming is suspended.
    [[nodiscard]] QV_LevelInfo levels() const;

private:
    using Routing = std::array<std::uint32_t, kRoutingChannels>;
    using Codec = std::array<std::uint16_t, kCodecRegisters>;

    static Routing identityRouting();
    static std::array<Codec, kCodecs> powerOnCodecs();

    std::uint32_t digitalOutSelector_ = 0;
    std::uint8_t controlLogic_ = kPowerOnControlLogic;
    std::uint32_t configuration_ = kPowerOnConfiguration;
    std::uint32_t bufferSize_ = kPowerOnBufferSize;
    std::uint32_t clockSource_ = QVE_ClockInternal;
    std::uint32_t usb1Mode_ = QVE_USB1ModeOff;
    std::uint32_t digitalOutMode_ = QVE_DigitalOutCoaxial;
    Routing recordRouting_ = identityRouting();
    Routing outputRouting_ = identityRouting();
    std::array<Codec, kCodecs> codecs_ = powerOnCodecs();
    bool streaming_ = true;
};

} // namespace emulator
