#pragma once

#include "ui/CControl.h"

// A progress bar of the owner's window, signature 'prgb'.
class CProgressCtrl : public CControl {
public:
    CProgressCtrl(CWindow* owner, std::int32_t id);
    ~CProgressCtrl() override;

    // The range and the position go to the toolbox as signed 16-bit numbers; values beyond
    // that range are pinned to it rather than wrapped.
    void SetRange(int min, int max);
    void SetPos(int pos);
};
