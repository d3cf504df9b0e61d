#pragma once

#include "foundation/KWString.h"
#include "ui/CStatic.h"

#include <mutex>

// The updater's status line, with one owner at a time. A message (a modal message of the update
// procedure, or the failure description before it) owns the line while it is shown: the device's
// state, which attach, detach and identification report at any moment, is then kept rather than
// shown, so that a device coming or going never replaces a message or a pending prompt's text.
// Any thread; the device's state is reported under the updater's device lock, which is always
// taken before this line's own lock.
class FWStatusLine {
public:
    explicit FWStatusLine(CStatic& text);
    FWStatusLine(const FWStatusLine&) = delete;
    FWStatusLine& operator=(const FWStatusLine&) = delete;

    // The device's state ("Device not detected.", the model-and-version line): shown at once
    // unless a message owns the line.
    void showDeviceState(const char* text);
    // The device's state when none is held: "Device not detected.".
    void showNoDevice();
    // The device's state last reported, again: what holds once an update has ended.
    void showDeviceState();
    // `text` owns the line until endMessage; a message that follows another takes over from it.
    void beginMessage(const char* text);
    // The line is free again: it shows the device's state if that changed while messages owned
    // it, else the text from before the first of them.
    void endMessage();

private:
    CStatic& text_;
    std::mutex lock_;
    KWString deviceState_;
    KWString beforeMessage_;
    bool messageShown_ = false;
    bool stateChangedDuringMessage_ = false;
};
