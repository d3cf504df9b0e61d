#pragma once

#include "platform/WakeEvent.h"

#include <atomic>
#include <thread>

namespace sweep {

// SIGTERM as the updaters' front ends take it: the handler only notes it (an atomic and a wake
// event, both async-signal-safe), and a thread of this object's turns it into the person closing
// the window, on the main loop (platform::toolbox::endRequested). One for the process, made on
// first use; the handler stays until the process ends, so that no late signal ends it.
class QuitSignal {
public:
    static QuitSignal& shared();

    ~QuitSignal();
    QuitSignal(const QuitSignal&) = delete;
    QuitSignal& operator=(const QuitSignal&) = delete;

    // Any thread: sends SIGTERM to the process, which any of its threads may take.
    void raise() const;

private:
    QuitSignal();
    void take();

    platform::WakeEvent wake_;
    std::atomic<bool> stopping_{false};
    std::thread taker_;
};

} // namespace sweep
