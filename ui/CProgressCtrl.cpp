/*
 * Drives a progress bar through the control's minimum, maximum and value. Both setters go through
 * init(), then narrow their arguments with toSInt16.
 */
#include "ui/CProgressCtrl.h"

#include <algorithm>
#include <limits>

namespace {

// Clamps before the cast: 40000 becomes 32767, where a bare cast would give -25536.
SInt16 toSInt16(int value) {
    return static_cast<SInt16>(std::clamp<int>(value, std::numeric_limits<SInt16>::min(),
                                               std::numeric_limits<SInt16>::max()));
}

} // namespace

CProgressCtrl::CProgressCtrl(CWindow* ownerWindow, std::int32_t id)
    : CControl(ownerWindow, fourCharCode("prgb"), id) {}

CProgressCtrl::~CProgressCtrl() = default;

void CProgressCtrl::SetRange(int min, int max) {
    if (!init())
        return;
    SetControlMinimum(control, toSInt16(min));
    SetControlMaximum(control, toSInt16(max));
}

void CProgressCtrl::SetPos(int pos) {
    if (!init())
        return;
    SetControlValue(control, toSInt16(pos));
}
