/*
 * Holds a window's title, visibility, notice and control states behind one mutex and tells the
 * front end of each change. Setters pass an edit to change or changeWindow, which applies it under
 * the lock, takes the next revision, copies the result into a record and reports it once the lock
 * is released. The global functions at the end are thin wrappers that check for null and convert
 * strings.
 */
#include "platform/toolbox/Window.h"

#include "platform/toolbox/FrontEnd.h"
#include "platform/toolbox/InterfaceDescription.h"

#include <algorithm>
#include <cstring>

namespace platform::toolbox {

namespace {

// GetWTitle stores the length in one byte and copies without a check of its own, so this limit
// must not exceed 255.
std::string cutTitle(std::string_view title) {
    return std::string(title.substr(0, std::min(title.size(), Window::kMaxTitleLength)));
}

} // namespace

Window::Window(const WindowDescription& description, std::filesystem::path nibPath)
    : name_(description.name), nibPath_(std::move(nibPath)), title_(cutTitle(description.title)) {
    controls_.reserve(description.controls.size());
    for (const auto& control : description.controls)
        controls_.push_back(std::make_unique<Control>(*this, control));
}

// Takes no lock: the list is filled in the constructor and the methods here only read it. If
// identifiers repeat, the first in document order wins.
Control* Window::findControl(ControlID identifier) const {
    for (const auto& control : controls_)
        if (control->identifier().signature == identifier.signature &&
            control->identifier().id == identifier.id)
            return control.get();
    return nullptr;
}

Control* Window::findControl(std::string_view builderId) const {
    for (const auto& control : controls_)
        if (control->builderId() == builderId)
            return control.get();
    return nullptr;
}

std::string Window::title() const {
    std::lock_guard lock(mutex_);
    return title_;
}

void Window::setTitle(std::string_view title) {
    changeWindow(Aspect::title, [&] { title_ = cutTitle(title); });
}

bool Window::visible() const {
    std::lock_guard lock(mutex_);
    return visible_;
}

void Window::setVisible(bool visible) {
    changeWindow(Aspect::windowVisible, [&] { visible_ = visible; });
}

void Window::setNotice(std::string_view notice) {
    changeWindow(Aspect::notice, [&] { notice_ = notice; });
}

WindowSnapshot Window::snapshot() const {
    std::lock_guard lock(mutex_);
    WindowSnapshot snapshot{title_, visible_, notice_, revision_, {}};
    snapshot.controls.reserve(controls_.size());
    // Reads state_ directly because the lock is already held; controlState would try to take it
    // again. One lock over the whole copy makes the revision match the title and every control
    // state.
    for (const auto& control : controls_)
        snapshot.controls.push_back(control->state_);
    return snapshot;
}

ControlState Window::controlState(const Control& control) const {
    std::lock_guard lock(mutex_);
    return control.state_;
}

// The edit runs under the lock, so it must not call this window's locking methods such as title().
// Control must not be null.
void Window::change(Aspect aspect, Control* control,
                    const std::function<void(ControlState&)>& edit) {
    WindowChange change;
    {
        std::lock_guard lock(mutex_);
        edit(control->state_);
        // The revision rises even when the edit alters nothing. Because reporting happens after
        // unlocking, revision 6 can reach the front end before 5, and the number tells which is
        // newer.
        change = {aspect,          control, ++revision_, std::chrono::steady_clock::now(),
                  control->state_, title_,  visible_};
    }
    report(change);
}

void Window::changeWindow(Aspect aspect, const std::function<void()>& edit) {
    WindowChange change;
    {
        std::lock_guard lock(mutex_);
        edit();
        // No control is involved, so its pointer is null and its state empty. The notice text is
        // not put in; snapshot() supplies it.
        change = {aspect, nullptr, ++revision_, std::chrono::steady_clock::now(),
                  {},     title_,  visible_};
    }
    report(change);
}

void Window::report(const WindowChange& change) {
    frontEnd().windowChanged(*this, change);
}

} // namespace platform::toolbox

void ShowWindow(WindowRef window) {
    if (window)
        window->setVisible(true);
}

void SetWTitle(WindowRef window, ConstStr255Param title) {
    if (!window)
        return;
    if (!title) {
        window->setTitle({});
        return;
    }
    // The first byte is the length: for 3, 'A', 'b', 'c' the view covers the three bytes after it,
    // with no terminator needed.
    window->setTitle(std::string_view(reinterpret_cast<const char*>(title + 1), title[0]));
}

void SetWindowNotice(WindowRef window, const char* notice) {
    if (window)
        window->setNotice(notice ? notice : "");
}

void GetWTitle(WindowRef window, StringPtr title) {
    if (!title)
        return;
    const std::string text = window ? window->title() : std::string();
    // Writes one byte more than the text length and no terminating zero; a Str255 always has room.
    // A null window gives length 0.
    title[0] = static_cast<unsigned char>(text.size());
    std::memcpy(title + 1, text.data(), text.size());
}

void DrawControls(WindowRef window) {
    if (window)
        platform::toolbox::frontEnd().drawControls(*window);
}

EventTargetRef GetWindowEventTarget(WindowRef window) {
    return window ? &window->eventTarget() : nullptr;
}

void NotifyInBackground(WindowRef window, const char* text) {
    if (window && text && *text)
        platform::toolbox::frontEnd().notifyInBackground(*window, text);
}
