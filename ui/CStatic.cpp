/*
 * Fixes the signature to 'stxt'; lookup and operations are inherited from CControl.
 */
#include "ui/CStatic.h"

CStatic::CStatic(CWindow* ownerWindow, std::int32_t id)
    : CControl(ownerWindow, fourCharCode("stxt"), id) {}

CStatic::~CStatic() = default;
