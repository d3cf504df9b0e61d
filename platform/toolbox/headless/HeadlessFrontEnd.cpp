/*
 * Runs the toolbox without a screen, for tests. Actions are queued on the main run loop and each
 * returns a Delivery at once; the loop later runs the action and finishes that Delivery with its
 * result. Changes come back through windowChanged and drawControls, which file them under the
 * address of the control or window. One mutex guards these histories, and the readers hand out
 * copies.
 */
#include "platform/toolbox/headless/HeadlessFrontEnd.h"

#include "platform/corefoundation/CFBundle.h"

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

// Reads on the caller's thread without going through the loop, so an action still pending does not
// show yet.
std::optional<ControlState> HeadlessFrontEnd::read(Window& window, ControlID identifier) {
    if (const Control* control = window.findControl(identifier))
        return control->state();
    return std::nullopt;
}

Delivery HeadlessFrontEnd::post(std::function<std::optional<OSStatus>()> action) {
    Delivery delivery;
    // Copies of a Delivery share one state, so finishing the closure's copy completes the one
    // returned to the caller.
    RunLoop::main().post([delivery, action = std::move(action)] { delivery.finish(action()); });
    return delivery;
}

Delivery HeadlessFrontEnd::press(Window& window, ControlID identifier) {
    // The window is captured by reference and must outlive the queued action; the control is
    // looked up only when the loop gets there.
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
        // The qualifier is needed because the member of the same name hides the free function.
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
    // The copy is made before the lock is released, so later reports cannot disturb the caller's
    // vector.
    return found == texts_.end() ? std::vector<TextRecord>() : found->second;
}

std::vector<HeadlessFrontEnd::ValueRecord>
HeadlessFrontEnd::valueHistory(const Control& control) const {
    std::lock_guard lock(mutex_);
    const auto found = values_.find(&control);
    return found == values_.end() ? std::vector<ValueRecord>() : found->second;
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
        // Histories are keyed by raw addresses, which a later window or control may reuse, so they
        // must go along with the windows. Clearing them second also drops anything reported while
        // the desktop was cleared.
        std::lock_guard lock(mutex_);
        texts_.clear();
        values_.clear();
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

// Keeps records sorted by revision, which the binary search relies on. With 4, 5 and 7 stored, 6
// goes in before 7, and a second 5 lands after the first.
template <typename Record>
void HeadlessFrontEnd::insert(std::vector<Record>& records, Record record) {
    // Reports from several threads may arrive out of order; the revision puts them back.
    const auto at = std::upper_bound(
        records.begin(), records.end(), record.revision,
        [](std::uint64_t revision, const Record& other) { return revision < other.revision; });
    records.insert(at, std::move(record));
}

void HeadlessFrontEnd::windowChanged(Window& window, const WindowChange& change) {
    std::lock_guard lock(mutex_);
    const ControlState& state = change.state;
    switch (change.aspect) {
    case Aspect::text:
        insert(texts_[change.control], TextRecord{change.time, change.revision, state.text});
        break;
    case Aspect::title:
        insert(titles_[&window], TextRecord{change.time, change.revision, change.title});
        break;
    case Aspect::minimum:
    case Aspect::maximum:
    case Aspect::value:
        // Any of the three aspects stores the whole triple: with a range of 0 to 100, moving the
        // value from 20 to 30 records 0, 100, 30.
        insert(values_[change.control], ValueRecord{change.time, change.revision, state.minimum,
                                                    state.maximum, state.value});
        break;
    default:
        break;
    }
}

void HeadlessFrontEnd::drawControls(Window& window) {
    std::lock_guard lock(mutex_);
    // The time is taken under the lock, so entries stay in time order without sorting.
    redraws_[&window].push_back(Clock::now());
}

void HeadlessFrontEnd::runEventLoop() {
    running_ = true;
    RunLoop::main().run();
    running_ = false;
}

void HeadlessFrontEnd::quitEventLoop() {
    // running_ turns false only once run() has returned in runEventLoop.
    RunLoop::main().quit();
}

} // namespace headless
} // namespace platform::toolbox
