#pragma once

#include "platform/toolbox/Control.h"
#include "platform/toolbox/EventTarget.h"
#include "platform/toolbox/ToolboxTypes.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform::toolbox {

struct WindowDescription;

// What a change touched.
enum class Aspect {
    title,
    windowVisible,
    notice,
    text,
    visible,
    enabled,
    minimum,
    maximum,
    value,
    image,
    opaque,
    alpha,
    order
};

// One change of a window's model, as the front end is told of it. `revision` numbers the
// window's changes in the order they were made, so that reports arriving from several threads
// can be put in order; `time` is when the change was made.
struct WindowChange {
    Aspect aspect;
    Control* control; // null for the window's own aspects
    std::uint64_t revision;
    std::chrono::steady_clock::time_point time;
    ControlState state; // the control's state right after the change (control changes)
    std::string title;  // the window's title right after the change
    bool windowVisible; // the window's visibility right after the change
};

// A consistent copy of a whole window: title, visibility, notice and every control's state, in
// the order of `Window::controls()`, taken under one lock.
struct WindowSnapshot {
    std::string title;
    bool visible;
    std::string notice;
    std::uint64_t revision;
    std::vector<ControlState> controls;
};

// The model of one window, built from its interface description: title, visibility and its
// controls. The set of controls is fixed at creation; their states and the window's own are
// kept under one lock per window, so any thread may read and change them. Every change is
// reported to the front end (`FrontEnd::windowChanged`) on the thread that made it, after the
// lock has been released.
class Window {
public:
    Window(const WindowDescription& description, std::filesystem::path nibPath);
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // The window's object id in the interface description.
    [[nodiscard]] const std::string& name() const { return name_; }
    // The interface description it was built from (a front end may build its widgets from it).
    [[nodiscard]] const std::filesystem::path& nibPath() const { return nibPath_; }
    [[nodiscard]] const std::vector<std::unique_ptr<Control>>& controls() const {
        return controls_;
    }
    [[nodiscard]] Control* findControl(ControlID identifier) const;
    [[nodiscard]] Control* findControl(std::string_view builderId) const;
    [[nodiscard]] EventTarget& eventTarget() { return eventTarget_; }

    // The title, at most 255 bytes; longer titles are cut.
    [[nodiscard]] std::string title() const;
    void setTitle(std::string_view title);
    // Hidden until ShowWindow; closing the window hides it again.
    [[nodiscard]] bool visible() const;
    void setVisible(bool visible);
    // A line the front end shows apart from the controls (an info bar, the terminal's hint
    // line) while it is not empty; what it says is beyond the window's controls to show.
    void setNotice(std::string_view notice);

    [[nodiscard]] WindowSnapshot snapshot() const;
    [[nodiscard]] ControlState controlState(const Control& control) const;

    static constexpr std::size_t kMaxTitleLength = 255;

private:
    friend class Control;

    // Applies `edit` under the lock, then tells the front end.
    void change(Aspect aspect, Control* control, const std::function<void(ControlState&)>& edit);
    void changeWindow(Aspect aspect, const std::function<void()>& edit);
    void report(const WindowChange& change);

    std::string name_;
    std::filesystem::path nibPath_;
    std::vector<std::unique_ptr<Control>> controls_;
    EventTarget eventTarget_;

    mutable std::mutex mutex_;
    std::string title_;
    bool visible_ = false;
    std::string notice_;
    std::uint64_t revision_ = 0;
};

} // namespace platform::toolbox

// The toolbox's window calls. Each accepts a null window and then does nothing. Any thread.

void ShowWindow(WindowRef window);
// Sets the title from a Pascal string; a null title counts as the empty title.
void SetWTitle(WindowRef window, ConstStr255Param title);
// Writes the title as a Pascal string (at most 255 characters); an empty one without a window.
void GetWTitle(WindowRef window, StringPtr title);
// Sets the window's notice (Window::setNotice); a null or empty text removes it.
void SetWindowNotice(WindowRef window, const char* notice);
// Main thread: redraws every control of the window from its current state (the front end's
// `drawControls`).
void DrawControls(WindowRef window);
// The target on which the window's handlers are installed; null without a window.
EventTargetRef GetWindowEventTarget(WindowRef window);
// Tells the person `text` outside the window when the window is not the one they work in (a
// desktop notification, the front end's `notifyInBackground`); nothing when it is. Any thread.
void NotifyInBackground(WindowRef window, const char* text);
