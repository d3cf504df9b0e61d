#pragma once

#include "ui/CControl.h"

// A pop-up button of the owner's window, signature 'popb'.
class CComboBox : public CControl {
public:
    CComboBox(CWindow* owner, std::int32_t id);
    ~CComboBox() override;
};
