#pragma once

#include "foundation/KWString.h"
#include "ui/CStatic.h"

#include <functional>
#include <mutex>
#include <string_view>

// The updater's status line and its one writer: every text the line shows goes through here, so
// that it only ever says what is so.
//
// The line shows, in this order of precedence: a message (a modal message of the update
// procedure, or the failure's cause before it), which owns the line while it is shown; else the
// procedure's own text (a step on the device shown, or a wait); else the device's state, which
// attach, detach and identification report at any moment. A device that leaves or attaches ends
// the procedure's text at once: no text that calls a device connected outlives it, and no wait
// for a device is told once one is there. When a message
// ends, the line shows the device's state as it is then, never a text saved from before.
//
// Any thread; the device's state is reported under the updater's device lock, which is always
// taken before this line's own lock. `shown` is called with every text the line shows, under
// this line's lock.
class FWStatusLine {
public:
    using Shown = std::function<void(std::string_view text)>;

    FWStatusLine(CStatic& text, Shown shown);
    FWStatusLine(const FWStatusLine&) = delete;
    FWStatusLine& operator=(const FWStatusLine&) = delete;

    // The held device's state, its model-and-version line: shown unless a message owns the line.
    void showDevice(const char* connected);
    // No device is held: the no-device text, shown unless a message owns the line; the
    // procedure's text ends with the device.
    void showNoDevice();
    // What the line says while no device is held ("Device not detected." until set): shown at
    // once when no device is.
    void setNoDeviceText(const char* text);
    // A step of the procedure on the device shown: its model-and-version line followed by
    // `suffix` (" - writing"). Nothing while no device is shown.
    void showStep(const char* suffix);
    // A text of the procedure that claims no device ("Unplug the device now").
    void showProcedureText(const char* text);
    // A wait for a device to attach, as the procedure's text; nothing once a device is shown,
    // whose attach has ended the wait.
    void showDeviceWait(const char* text);
    // `text` owns the line until endMessage; a message that follows another takes over from it.
    // Messages tell the outcome: the procedure's text has ended.
    void beginMessage(const char* text);
    // The line is free again: it shows the device's state as it is now.
    void endMessage();

private:
    void show(const KWString& text);
    void showUnlessMessage();

    CStatic& text_;
    const Shown shown_;
    std::mutex lock_;
    KWString noDeviceText_;
    // The held device's model-and-version line, while deviceShown_.
    KWString deviceState_;
    bool deviceShown_ = false;
    KWString procedureText_;
    KWString message_;
    bool messageShown_ = false;
    KWString lastShown_;
    bool shownOnce_ = false;
};
