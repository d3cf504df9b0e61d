#pragma once

#include "ui/CControl.h"

// A static text of the owner's window, signature 'stxt'.
class CStatic : public CControl {
public:
    CStatic(CWindow* owner, std::int32_t id);
    ~CStatic() override;
};
