/*
 * Fixes the signature to 'popb'; lookup and operations are inherited from CControl.
 */
#include "ui/CComboBox.h"

CComboBox::CComboBox(CWindow* ownerWindow, std::int32_t id)
    : CControl(ownerWindow, fourCharCode("popb"), id) {}

CComboBox::~CComboBox() = default;
