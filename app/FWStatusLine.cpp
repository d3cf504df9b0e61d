/*
 * Shares one text control between the device's state and messages: each method works under lock_,
 * and while messageShown_ is set a newly reported state is only stored, for endMessage to show.
 */
#include "app/FWStatusLine.h"

#include "platform/Translation.h"

FWStatusLine::FWStatusLine(CStatic& text) : text_(text) {}

void FWStatusLine::showDeviceState(const char* text) {
    const std::lock_guard lock(lock_);
    deviceState_.assign(text);
    if (messageShown_)
        stateChangedDuringMessage_ = true;
    else
        text_.SetWindowText(deviceState_);
}

void FWStatusLine::showNoDevice() {
    // Takes no lock here: the overload locks lock_, and a std::mutex cannot be locked twice by one
    // thread.
    showDeviceState(tr("Device not detected."));
}

void FWStatusLine::showDeviceState() {
    const std::lock_guard lock(lock_);
    text_.SetWindowText(deviceState_);
}

void FWStatusLine::beginMessage(const char* text) {
    const std::lock_guard lock(lock_);
    // Only the first message of a chain saves the line; a second would otherwise save the first
    // one's text for endMessage to restore.
    if (!messageShown_) {
        text_.GetWindowText(beforeMessage_);
        stateChangedDuringMessage_ = false;
        messageShown_ = true;
    }
    text_.SetWindowText(text);
}

void FWStatusLine::endMessage() {
    const std::lock_guard lock(lock_);
    messageShown_ = false;
    text_.SetWindowText(stateChangedDuringMessage_ ? deviceState_ : beforeMessage_);
}
