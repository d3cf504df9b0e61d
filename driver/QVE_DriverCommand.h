#pragma once

#include <cstdint>

// The driver's command numbers, the `command` of a QV_Dispatch record: the driver interface and
// the emulated driver both take them from here.

// The identity, firmware and byte-sending commands.
enum QVE_DriverCommand : std::uint32_t {
    QVE_ReadDeviceText0 = 18,
    QVE_ReadDeviceText1 = 19,
    QVE_ReadDeviceFlag = 20,
    QVE_ReadDeviceDescriptor = 21,
    QVE_ReadDriverVersion = 22,
    QVE_ReadFirmwareVersion = 23,
    QVE_ReadFirmwareVersionText = 24,
    QVE_PrepareFirmwareUpdate = 33,
    QVE_UsbRequest = 34,
    QVE_SendCPortBytes = 36,
};

// The audio-settings commands. Command 13 sets the buffer size: 9 is the configuration's, and 13
// is free between the buffer-size queries and the clock source.
enum QVE_AudioCommand : std::uint32_t {
    kGetDigitalOutSelector = 2,
    kSetDigitalOutSelector = 3,
    kReadControlLogic = 4,
    kWriteControlLogic = 5,
    kCountConfigurations = 6,
    kGetConfiguration = 7,
    kCurrentConfiguration = 8,
    kSetConfiguration = 9,
    kCountBufferSizes = 10,
    kGetBufferSize = 11,
    kCurrentBufferSize = 12,
    kSetBufferSize = 13,
    kCanClockSource = 14,
    kCurrentClockSource = 15,
    kSetClockSource = 16,
    kDigitalStatus = 17,
    kGetUSB1Mode = 25,
    kSetUSB1Mode = 26,
    kGetDigitalOutMode = 27,
    kSetDigitalOutMode = 28,
    kReadLevelInfo = 35,
    kResumeStreaming = 37,
    kSuspendStreaming = 38,
    kGetRouting = 39,
    kSetRouting = 40,
    kGetWMRegister = 41,
    kSetWMRegister = 42,
};
