/*
 * Routes the three stop signals into a signalfd for the lifetime of the object.
 */
#include "emulator/daemon/StopSignals.h"

#include <cerrno>
#include <csignal>
#include <pthread.h>
#include <sys/signalfd.h>
#include <system_error>
#include <unistd.h>

namespace emulator::daemon {

namespace {

sigset_t stopSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

} // namespace

StopSignals::StopSignals() {
    const sigset_t set = stopSet();
    // Blocking comes first: an unblocked signal would still take its default action and end the
    // process instead of waiting for the descriptor.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    fd_ = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd_ < 0)
        throw std::system_error(errno, std::generic_category(), "signalfd");
}

StopSignals::~StopSignals() {
    // Take the signals that arrived, so that unblocking them does not deliver them after all.
    signalfd_siginfo received;
    // The descriptor is non-blocking, so the read fails and ends the loop once nothing is pending.
    while (::read(fd_, &received, sizeof received) == sizeof received) {
    }
    ::close(fd_);
    const sigset_t set = stopSet();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

} // namespace emulator::daemon
