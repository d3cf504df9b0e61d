#pragma once

#include "foundation/KWString.h"
#include "platform/toolbox/Control.h"
#include "ui/CWindow.h"

#include <atomic>
#include <cstdint>

// A handle on one control of the owner's window, found by its identifier (signature, number) on
// first use. A successful lookup is kept for the wrapper's life; a failed one is tried again by
// the next operation. Every operation does nothing while the window or the control cannot be
// found. The main thread and the worker thread both use the wrappers: the cached control and
// the lock flag are atomic, the control's state is the toolbox's, under its lock.
class CControl {
public:
    // No toolbox call is made here.
    CControl(CWindow* owner, std::uint32_t signature, std::int32_t id);
    CControl(const CControl&) = delete;
    CControl& operator=(const CControl&) = delete;
    // The control is not the wrapper's: it is never disposed of here.
    virtual ~CControl();

    // The lookup: true when the control is available.
    bool init();
    // Looks the control up and nothing else; the keyboard focus does not move.
    void SetFocus();
    // From now on SetWindowText does nothing.
    void lockText();
    void ShowWindow(bool show);
    // A disabled control refuses input.
    void EnableWindow(bool enable);
    // Replaces the control's text with the whole of `text` (null: the empty text), unless the
    // text is locked.
    void SetWindowText(const char* text);
    // The control's text, at most 255 characters; `out` is left as it was when the control
    // cannot be found.
    void GetWindowText(KWString& out);

    static constexpr std::size_t kMaxTextRead = 255;

protected:
    std::atomic<ControlRef> control{nullptr};
    const ControlID identifier;
    CWindow* const owner;
    std::atomic<bool> textLocked{false};
};
