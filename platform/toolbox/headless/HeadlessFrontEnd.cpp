#include "platform/toolbox/headless/HeadlessFrontEnd.h"

#include "platform/toolbox/CFBundle.h"

#include <algorithm>

namespace platform::toolbox {

FrontEnd& frontEnd() {
    return headless::HeadlessFrontEnd::shared();
}

namespace headless {

HeadlessFrontEnd& HeadlessFrontEnd::shared() {
    static HeadlessFrontEnd frontEnd;
    return frontEnd;
}

Window* HeadlessFrontEnd::window(std::string_view name) {
    return Desktop::shared().findWindow(name);
}

std::optional<ControlState> HeadlessFrontEnd::read(Window& window, ControlID identifier) {
    if (const Control* control = window.findControl(identifier))
        return control->state();
    return std::nullopt;
}

Delivery HeadlessFrontEnd::post(std::function<std::optional<OSStatus>()> action) {
    Delivery delivery;
    RunLoop::main().post([delivery, action = std::move(action)] { delivery.finish(action()); });
    return delivery;
}

Delivery HeadlessFrontEnd::press(Window& window, ControlID identifier) {
    return post([&window, identifier]() -> std::optional<OSStatus> {
        Control* control = window.findControl(identifier);
        if (!control)
            return std::nullopt;
        return pressControl(*control);
    });
}

Delivery HeadlessFrontEnd::chooseMenuItem(OSType command) {
    return post([command]() -> std::optional<OSStatus> {
        const MenuBar* menuBar = Desktop::shared().menuBar();
        if (!menuBar)
            return std::nullopt;
        const auto found = menuBar->findCommand(command);
        if (!found)
            return std::nullopt;
        return toolbox::chooseMenuItem(found->menu, found->item);
    });
}

Delivery HeadlessFrontEnd::close(Window& window) {
    return post([&window] { return closeWindow(window); });
}

Delivery HeadlessFrontEnd::sendWithoutCommand(Window& window) {
    return post(
        [&window]() -> std::optional<OSStatus> { return sendCommandWithoutParameter(window); });
}

std::vector<HeadlessFrontEnd::TextRecord>
HeadlessFrontEnd::textHistory(const Control& control) const {
    std::lock_guard lock(mutex_);
    const auto found = texts_.find(&control);
    return found == texts_.end() ? std::vector<TextRecord>() : found->second;
}

std::vector<HeadlessFrontEnd::TextRecord>
HeadlessFrontEnd::titleHistory(const Window& window) const {
    std::lock_guard lock(mutex_);
    const auto found = titles_.find(&window);
    return found == titles_.end() ? std::vector<TextRecord>() : found->second;
}

std::vector<HeadlessFrontEnd::Clock::time_point>
HeadlessFrontEnd::redraws(const Window& window) const {
    std::lock_guard lock(mutex_);
    const auto found = redraws_.find(&window);
    return found == redraws_.end() ? std::vector<Clock::time_point>() : found->second;
}

void HeadlessFrontEnd::reset() {
    Desktop::shared().clear();
    {
        std::lock_guard lock(mutex_);
        texts_.clear();
        titles_.clear();
        redraws_.clear();
    }
    CFBundleGetMainBundle()->setResourceFolder(std::nullopt);
}

void HeadlessFrontEnd::useResourceFolder(const std::filesystem::path& folder) {
    CFBundleGetMainBundle()->setResourceFolder(folder);
}

bool HeadlessFrontEnd::windowCreated(Window&) {
    return true;
}

bool HeadlessFrontEnd::menuBarInstalled(const MenuBar&) {
    return true;
}

void HeadlessFrontEnd::insert(std::vector<TextRecord>& records, TextRecord record) {
    // Reports from several threads may arrive out of order; the revision puts them back.
    const auto at = std::upper_bound(
        records.begin(), records.end(), record.revision,
        [](std::uint64_t revision, const TextRecord& other) { return revision < other.revision; });
    records.insert(at, std::move(record));
}

void HeadlessFrontEnd::windowChanged(Window& window, const WindowChange& change) {
    if (change.aspect != Aspect::text && change.aspect != Aspect::title)
        return;
    std::lock_guard lock(mutex_);
    if (change.aspect == Aspect::text)
        insert(texts_[change.control], {change.time, change.revision, change.state.text});
    else
        insert(titles_[&window], {change.time, change.revision, change.title});
}

void HeadlessFrontEnd::drawControls(Window& window) {
    std::lock_guard lock(mutex_);
    redraws_[&window].push_back(Clock::now());
}

void HeadlessFrontEnd::runEventLoop() {
    running_ = true;
    RunLoop::main().run();
    running_ = false;
}

void HeadlessFrontEnd::quitEventLoop() {
    RunLoop::main().quit();
}

} // namespace headless
} // namespace platform::toolbox
