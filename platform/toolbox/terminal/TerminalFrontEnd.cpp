#include "platform/toolbox/terminal/TerminalFrontEnd.h"

#include "platform/RunLoop.h"
#include "platform/Translation.h"
#include "platform/toolbox/Desktop.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <langinfo.h>
#include <poll.h>
#include <unistd.h>

namespace platform::toolbox {

FrontEnd& frontEnd() {
    return terminal::TerminalFrontEnd::shared();
}

namespace terminal {

namespace {

bool characterTypeIsUtf8() {
    return std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
}

// The signals that ask the program to end: noted by the handler (only an atomic and the eventfd
// write, both async-signal-safe) and taken by the event loop as the person closing the window.
constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP};
std::atomic<bool> endSignalled{false};
std::atomic<const WakeEvent*> endWakeup{nullptr};
static_assert(std::atomic<bool>::is_always_lock_free &&
              std::atomic<const WakeEvent*>::is_always_lock_free);

void onEndSignal(int) {
    const int savedErrno = errno;
    endSignalled = true;
    if (const WakeEvent* wakeup = endWakeup.load())
        wakeup->signal();
    errno = savedErrno;
}

// For the rest of the process: the front end is never destroyed, and a signal that arrives
// after the event loop (while the application shuts down) must not cut the shutdown off.
void watchEndSignals(const WakeEvent& wakeup) {
    endWakeup = &wakeup;
    struct sigaction action {};
    action.sa_handler = onEndSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signal : kEndSignals) {
        struct sigaction previous {};
        sigaction(signal, nullptr, &previous);
        // A signal the process was started to ignore (nohup, a background job) stays ignored.
        if (previous.sa_handler != SIG_IGN)
            sigaction(signal, &action, nullptr);
    }
}

void sayCannotShow(const char* why) {
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, why);
}

} // namespace

// The event loop's stretch: marks it running, and on the way out (also by an exception from a
// handler) gives the terminal back and marks it stopped.
class TerminalFrontEnd::LoopScope {
public:
    explicit LoopScope(TerminalFrontEnd& frontEnd) : frontEnd_(frontEnd) {
        std::lock_guard lock(frontEnd_.loopMutex_);
        frontEnd_.loopRunning_ = true;
        frontEnd_.quitRequested_ = false;
    }
    ~LoopScope() {
        frontEnd_.screen_.reset();
        std::lock_guard lock(frontEnd_.loopMutex_);
        frontEnd_.loopRunning_ = false;
    }
    LoopScope(const LoopScope&) = delete;
    LoopScope& operator=(const LoopScope&) = delete;

private:
    TerminalFrontEnd& frontEnd_;
};

TerminalFrontEnd::TerminalFrontEnd() {
    watchEndSignals(wakeup_);
}

TerminalFrontEnd& TerminalFrontEnd::shared() {
    // Never destroyed: other threads may report model changes until the process ends.
    static auto* frontEnd = new TerminalFrontEnd();
    return *frontEnd;
}

TerminalWindowView* TerminalFrontEnd::view(const Window& window) const {
    for (const auto& view : views_)
        if (&view->window() == &window)
            return view.get();
    return nullptr;
}

bool TerminalFrontEnd::terminalReady() {
    if (!terminalReady_) {
        terminalReady_ = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
        // The window's texts are UTF-8; the character type must be so too for their widths and
        // for ncurses to write them. Only the character type: number formats and the rest stay
        // those of the C locale. Set here, on the main thread before the application starts
        // other threads, since setlocale is not safe beside them.
        if (*terminalReady_ && (!std::setlocale(LC_CTYPE, "") || !characterTypeIsUtf8()))
            std::setlocale(LC_CTYPE, "C.UTF-8");
        if (!*terminalReady_)
            sayCannotShow(tr("standard input and output must be a terminal"));
    }
    return *terminalReady_;
}

bool TerminalFrontEnd::windowCreated(Window& window) {
    if (!terminalReady())
        return false;
    views_.push_back(std::make_unique<TerminalWindowView>(window));
    redrawPending_ = true;
    return true;
}

bool TerminalFrontEnd::menuBarInstalled(const MenuBar&) {
    return terminalReady();
}

void TerminalFrontEnd::windowChanged(Window&, const WindowChange&) {
    // One wake-up for any number of changes: the redraw reads the model as it is then.
    if (!redrawPending_.exchange(true))
        wakeup_.signal();
}

void TerminalFrontEnd::drawControls(Window&) {
    if (screen_)
        redraw();
}

TerminalWindowView* TerminalFrontEnd::shownView() const {
    Window* front = Desktop::shared().frontWindow();
    return front ? view(*front) : nullptr;
}

void TerminalFrontEnd::runEventLoop() {
    const LoopScope scope(*this);
    if (shownView()) {
        screen_ = Screen::open(wakeup_);
        if (!screen_)
            sayCannotShow(tr("cannot take over the terminal (is TERM set to a known type?)"));
    }
    bool inputOpen = screen_ != nullptr;
    redrawPending_ = true;
    while (!quitRequested()) {
        waitForWork(inputOpen);
        RunLoop::main().dispatch();
        if (!quitRequested())
            takeEndRequest();
        if (!screen_ || quitRequested())
            continue;
        takeResize();
        if (inputOpen)
            takeKeys();
        if (!quitRequested() && redrawPending_)
            redraw();
    }
}

void TerminalFrontEnd::quitEventLoop() {
    {
        std::lock_guard lock(loopMutex_);
        if (!loopRunning_)
            return;
        quitRequested_ = true;
    }
    wakeup_.signal();
}

bool TerminalFrontEnd::quitRequested() const {
    std::lock_guard lock(loopMutex_);
    return quitRequested_;
}

void TerminalFrontEnd::waitForWork(bool& inputOpen) {
    int timeout = -1;
    if (redrawPending_ && screen_) {
        timeout = 0;
    } else if (const auto next = RunLoop::main().timeout()) {
        // Rounded up, so that a timer is never woken for a moment before it is due.
        timeout = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*next).count());
    }
    pollfd fds[] = {{wakeup_.fd(), POLLIN, 0},
                    {RunLoop::main().wakeFd(), POLLIN, 0},
                    {inputOpen ? Screen::inputFd() : -1, POLLIN, 0}};
    if (poll(fds, std::size(fds), timeout) < 0 && errno != EINTR)
        return;
    // A terminal that has gone away stays readable for ever; stop listening to it.
    if (fds[2].revents & (POLLHUP | POLLERR | POLLNVAL))
        inputOpen = false;
    wakeup_.clear();
}

void TerminalFrontEnd::takeEndRequest() {
    if (endSignalled.exchange(false))
        endRequested([this](Window& window) { closeRequested(window); });
}

void TerminalFrontEnd::takeResize() {
    if (screen_->takeResize()) {
        screen_->resize();
        redrawPending_ = true;
    }
}

void TerminalFrontEnd::takeKeys() {
    while (!quitRequested()) {
        const auto key = screen_->key();
        if (!key)
            return;
        TerminalWindowView* shown = shownView();
        if (!shown)
            return;
        perform(shown->key(*key, Desktop::shared().menuBar()), *shown);
        redrawPending_ = true;
    }
}

void TerminalFrontEnd::perform(const TerminalWindowView::Action& action, TerminalWindowView& view) {
    using Kind = TerminalWindowView::Action::Kind;
    switch (action.kind) {
    case Kind::press:
        pressControl(*action.control);
        break;
    case Kind::chooseMenuItem:
        chooseMenuItem(action.menu, action.item);
        break;
    case Kind::closeWindow:
        closeRequested(view.window());
        break;
    case Kind::repaintAll:
        screen_->repaintAll();
        break;
    case Kind::none:
        break;
    }
}

void TerminalFrontEnd::closeRequested(Window& window) {
    const auto delivered = closeWindow(window);
    // The application went on (an update runs): the window stays, in the model as on screen, so
    // that a pending prompt can be answered and the window closed again later.
    if (delivered && !quitRequested())
        window.setVisible(true);
}

void TerminalFrontEnd::redraw() {
    redrawPending_ = false;
    if (TerminalWindowView* shown = shownView())
        shown->draw(*screen_, Desktop::shared().menuBar());
}

} // namespace terminal
} // namespace platform::toolbox
