/*
 * Carries a SIGTERM from the handler, through a flag and a wake event, to a thread that posts the
 * closing of the window to the main loop. The destructor wakes the thread through the same event,
 * so the flag is what tells a signal from a stop.
 */
#include "QuitSignal.h"

#include "platform/RunLoop.h"
#include "platform/toolbox/FrontEnd.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <unistd.h>

namespace sweep {

namespace {

std::atomic<bool> quitSignalled{false};
std::atomic<const platform::WakeEvent*> quitWakeup{nullptr};
static_assert(std::atomic<bool>::is_always_lock_free &&
              std::atomic<const platform::WakeEvent*>::is_always_lock_free);

extern "C" void onQuitSignal(int) {
    const int savedErrno = errno;
    quitSignalled = true;
    if (const platform::WakeEvent* wakeup = quitWakeup.load())
        wakeup->signal();
    errno = savedErrno;
}

} // namespace

QuitSignal& QuitSignal::shared() {
    static QuitSignal signal;
    return signal;
}

QuitSignal::QuitSignal() {
    // Set before the handler is installed, so that the first signal already finds the event to
    // wake.
    quitWakeup = &wake_;
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    taker_ = std::thread([this] { take(); });
}

QuitSignal::~QuitSignal() {
    quitWakeup = nullptr;
    stopping_ = true;
    wake_.signal();
    taker_.join();
}

void QuitSignal::raise() const {
    kill(getpid(), SIGTERM);
}

void QuitSignal::take() {
    while (!stopping_) {
        pollfd woken{wake_.fd(), POLLIN, 0};
        if (poll(&woken, 1, -1) < 0 && errno != EINTR)
            return;
        // Cleared before the flag is read: a signal after the clear wakes the loop again, while in
        // the other order its wake-up could be wiped unseen. Signals that come together post one
        // close.
        wake_.clear();
        if (quitSignalled.exchange(false))
            platform::RunLoop::main().post([] {
                platform::toolbox::endRequested([](platform::toolbox::Window& window) {
                    platform::toolbox::closeWindow(window);
                });
            });
    }
}

} // namespace sweep
