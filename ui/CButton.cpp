/*
 * Fixes the signature to 'push'; lookup and operations are inherited from CControl.
 */
#include "ui/CButton.h"

CButton::CButton(CWindow* ownerWindow, std::int32_t id)
    : CControl(ownerWindow, fourCharCode("push"), id) {}

CButton::~CButton() = default;
