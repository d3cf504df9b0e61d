#pragma once

#include "emulator/CommandTable.h"

#include <cstdint>

namespace emulator {

// The audio-settings commands 2 to 17, 25 to 28, 35 and 37 to 42, answered from the device's
// AudioState. A value the device does not have (an index past its lists, a mode, selector,
// channel or register it lacks) fails the command.
void addAudioCommands(CommandTable& table);

} // namespace emulator
