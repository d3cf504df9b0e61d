#pragma once

#include "emulator/CommandTable.h"

#include <cstdint>

namespace emulator {

// The audio-settings commands, answered from the device's AudioState. Command 13, free in the
// maker's table between the buffer-size queries and the clock-source commands, sets the buffer
// size.
enum AudioCommand : std::uint32_t {
    kCommandGetDigitalOutSelector = 2,
    kCommandSetDigitalOutSelector = 3,
    kCommandReadControlLogic = 4,
    kCommandWriteControlLogic = 5,
    kCommandCountConfigurations = 6,
    kCommandGetConfiguration = 7,
    kCommandCurrentConfiguration = 8,
    kCommandSetConfiguration = 9,
    kCommandCountBufferSizes = 10,
    kCommandGetBufferSize = 11,
    kCommandCurrentBufferSize = 12,
    kCommandSetBufferSize = 13,
    kCommandCanClockSource = 14,
    kCommandCurrentClockSource = 15,
    kCommandSetClockSource = 16,
    kCommandDigitalStatus = 17,
    kCommandGetUSB1Mode = 25,
    kCommandSetUSB1Mode = 26,
    kCommandGetDigitalOutMode = 27,
    kCommandSetDigitalOutMode = 28,
    kCommandReadLevels = 35,
    kCommandResumeStreaming = 37,
    kCommandSuspendStreaming = 38,
    kCommandGetRouting = 39,
    kCommandSetRouting = 40,
    kCommandGetCodecRegister = 41,
    kCommandSetCodecRegister = 42,
};

// Commands 2 to 17, 25 to 28, 35 and 37 to 42. A value the device does not have (an index past
// its lists, a mode, selector, channel or register it lacks) fails the command.
void addAudioCommands(CommandTable& table);

} // namespace emulator
