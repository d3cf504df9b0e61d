/*
 * Wraps toolbox calls on a control that is looked up lazily. Each operation that touches the
 * control calls init() first and returns if it fails, so wrappers can be built before the window
 * exists. lockText() only sets a flag, which SetWindowText tests.
 */
#include "ui/CControl.h"

#include <cstring>

CControl::CControl(CWindow* ownerWindow, std::uint32_t signature, std::int32_t id)
    : identifier{signature, id}, owner(ownerWindow) {}

CControl::~CControl() = default;

bool CControl::init() {
    // Pairs with the release store below; once set, the pointer is never cleared, so later calls
    // skip the search.
    if (control.load(std::memory_order_acquire))
        return true;
    if (!owner || !owner->getWindow())
        return false;
    ControlRef found = nullptr;
    if (GetControlByID(owner->getWindow(), &identifier, &found) != noErr || !found)
        return false;
    // Two threads may find it at once; both store the same control.
    control.store(found, std::memory_order_release);
    return true;
}

void CControl::SetFocus() {
    init();
}

void CControl::lockText() {
    textLocked = true;
}

void CControl::ShowWindow(bool show) {
    if (!init())
        return;
    if (show)
        ShowControl(control);
    else
        HideControl(control);
}

void CControl::EnableWindow(bool enable) {
    if (!init())
        return;
    if (enable)
        EnableControl(control);
    else
        DisableControl(control);
}

void CControl::SetWindowText(const char* text) {
    if (!init() || textLocked)
        return;
    if (!text)
        text = "";
    SetControlData(control, kControlEntireControl, kControlStaticTextTextTag,
                   static_cast<Size>(std::strlen(text)), text);
}

void CControl::GetWindowText(KWString& out) {
    if (!init())
        return;
    // The spare zeroed byte ends the string: a 300-character text fills 255 bytes and text[255]
    // stays 0.
    char text[kMaxTextRead + 1] = {};
    GetControlData(control, kControlEntireControl, kControlStaticTextTextTag, kMaxTextRead, text,
                   nullptr);
    out.assign(text);
}
