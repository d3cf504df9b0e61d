#pragma once

#include "ui/CControl.h"

// A push button of the owner's window, signature 'push'.
class CButton : public CControl {
public:
    CButton(CWindow* owner, std::int32_t id);
    ~CButton() override;
};
