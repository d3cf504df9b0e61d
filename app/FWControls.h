#pragma once

#include "platform/toolbox/ToolboxTypes.h"

// The main window's controls, by the identifiers the interface description gives them: the
// updater's wrappers, the command line's person and the tests all find them here.
namespace fwcontrols {

inline constexpr ControlID kStatusText{fourCharCode("stxt"), 2};
inline constexpr ControlID kFlashButton{fourCharCode("push"), 3};
inline constexpr ControlID kProgressBar{fourCharCode("prgb"), 4};
inline constexpr ControlID kFirmwareCombo{fourCharCode("popb"), 5};
inline constexpr ControlID kButton6{fourCharCode("push"), 6};
inline constexpr ControlID kOkButton{fourCharCode("push"), 7};
inline constexpr ControlID kButton10{fourCharCode("push"), 10};
inline constexpr ControlID kLogo{fourCharCode("imag"), 1};

} // namespace fwcontrols
