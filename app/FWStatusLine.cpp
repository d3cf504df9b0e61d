/*
 * Picks one text for the status line out of several kept states. The public methods take the lock,
 * change their state and, where the line may change, call the private helpers, which choose by
 * precedence, drop repeats and pass the text to the control and the callback. The helpers do not
 * lock, because one thread cannot take a std::mutex twice.
 */
#include "app/FWStatusLine.h"

#include "app/DriverNotice.h"

#include <utility>

FWStatusLine::FWStatusLine(CStatic& text, Shown shown)
    : text_(text), shown_(std::move(shown)),
      noDeviceText_(DriverNotice::of(driver::DriverReach{}).noDevice.c_str()) {}

// A text already shown is not shown again: a screen reader would announce it twice.
void FWStatusLine::show(const KWString& text) {
    // lastShown_ starts empty, so without shownOnce_ a first text that is empty would count as a
    // repeat.
    if (shownOnce_ && lastShown_.compare(text) == 0)
        return;
    lastShown_ = text;
    shownOnce_ = true;
    text_.SetWindowText(text);
    if (shown_)
        shown_(std::string_view(text, static_cast<std::size_t>(text.getLength())));
}

void FWStatusLine::showUnlessMessage() {
    if (messageShown_)
        return;
    // An empty procedureText_ means the procedure has nothing to say.
    if (procedureText_.getLength() != 0)
        show(procedureText_);
    else
        show(deviceShown_ ? deviceState_ : noDeviceText_);
}

void FWStatusLine::showDevice(const char* connected) {
    const std::lock_guard lock(lock_);
    deviceState_.assign(connected);
    deviceShown_ = true;
    // A device that attaches ends a wait's text: what it says is newer.
    procedureText_.clear();
    showUnlessMessage();
}

void FWStatusLine::showNoDevice() {
    const std::lock_guard lock(lock_);
    deviceShown_ = false;
    procedureText_.clear();
    showUnlessMessage();
}

void FWStatusLine::setNoDeviceText(const char* text) {
    const std::lock_guard lock(lock_);
    noDeviceText_.assign(text);
    if (!deviceShown_)
        showUnlessMessage();
}

void FWStatusLine::showStep(const char* suffix) {
    const std::lock_guard lock(lock_);
    if (!deviceShown_)
        return;
    // Built from deviceState_ each time, so a second step replaces the first one's suffix instead
    // of following it.
    procedureText_ = deviceState_;
    procedureText_ += suffix;
    showUnlessMessage();
}

void FWStatusLine::showProcedureText(const char* text) {
    const std::lock_guard lock(lock_);
    procedureText_.assign(text);
    showUnlessMessage();
}

void FWStatusLine::showDeviceWait(const char* text) {
    const std::lock_guard lock(lock_);
    if (deviceShown_)
        return;
    procedureText_.assign(text);
    showUnlessMessage();
}

void FWStatusLine::beginMessage(const char* text) {
    const std::lock_guard lock(lock_);
    procedureText_.clear();
    message_.assign(text);
    messageShown_ = true;
    show(message_);
}

void FWStatusLine::endMessage() {
    const std::lock_guard lock(lock_);
    // Device reports made during the message only changed the stored state; the latest one shows
    // now.
    messageShown_ = false;
    showUnlessMessage();
}
