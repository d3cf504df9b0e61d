#pragma once

#include "platform/toolbox/FrontEnd.h"
#include "platform/toolbox/headless/Delivery.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace platform::toolbox::headless {

// The front end for tests: the model alone, no screen. The main event loop is
// `RunLoop::main()`. A test acts as the person at the desk (press, choose, close; each posted
// to the main loop from any thread) and reads what the window shows: every control's state and
// the history of every text given to a control or to the title.
class HeadlessFrontEnd final : public FrontEnd {
public:
    using Clock = std::chrono::steady_clock;

    struct TextRecord {
        Clock::time_point time;
        std::uint64_t revision; // the window's change counter: orders records of one window
        std::string text;
    };
    // A progress bar's range and position right after one change of any of the three.
    struct ValueRecord {
        Clock::time_point time;
        std::uint64_t revision;
        SInt16 minimum;
        SInt16 maximum;
        SInt16 value;
    };

    static HeadlessFrontEnd& shared();

    // The window the application made under that name; null for none.
    [[nodiscard]] static Window* window(std::string_view name);
    // A control's current state; nothing when the window has no such control.
    [[nodiscard]] static std::optional<ControlState> read(Window& window, ControlID identifier);

    // Presses the control `identifier` of `window`: its command is sent only if, when the main
    // loop gets to it, the window and the control are visible, the control is enabled and it has
    // a command; otherwise the delivery is refused.
    Delivery press(Window& window, ControlID identifier);
    // Chooses the menu item that sends `command` (sent to the front window).
    Delivery chooseMenuItem(OSType command);
    // Closes the window (hides it) and sends the window-closed event; refused when the window
    // is not visible.
    Delivery close(Window& window);
    // Sends a command event without a command parameter.
    Delivery sendWithoutCommand(Window& window);

    // Every text given to the control (SetControlData), oldest first.
    [[nodiscard]] std::vector<TextRecord> textHistory(const Control& control) const;
    // Every change of the control's range or value, oldest first.
    [[nodiscard]] std::vector<ValueRecord> valueHistory(const Control& control) const;
    // Every title given to the window, oldest first.
    [[nodiscard]] std::vector<TextRecord> titleHistory(const Window& window) const;
    // When DrawControls redrew the window.
    [[nodiscard]] std::vector<Clock::time_point> redraws(const Window& window) const;
    [[nodiscard]] bool eventLoopRunning() const { return running_; }

    // Between tests: forgets the windows, the menu bar and all records, and makes the main
    // bundle's resources those of the executable again.
    void reset();
    // Makes `folder` the main bundle's resource folder, for tests that need other resources.
    static void useResourceFolder(const std::filesystem::path& folder);

    bool windowCreated(Window& window) override;
    bool menuBarInstalled(const MenuBar& menuBar) override;
    void windowChanged(Window& window, const WindowChange& change) override;
    void drawControls(Window& window) override;
    void runEventLoop() override;
    void quitEventLoop() override;

private:
    Delivery post(std::function<std::optional<OSStatus>()> action);
    template <typename Record>
    static void insert(std::vector<Record>& records, Record record);

    mutable std::mutex mutex_;
    std::map<const Control*, std::vector<TextRecord>> texts_;
    std::map<const Control*, std::vector<ValueRecord>> values_;
    std::map<const Window*, std::vector<TextRecord>> titles_;
    std::map<const Window*, std::vector<Clock::time_point>> redraws_;
    std::atomic<bool> running_{false};
};

} // namespace platform::toolbox::headless
