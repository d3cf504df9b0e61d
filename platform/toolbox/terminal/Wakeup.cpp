#include "platform/toolbox/terminal/Wakeup.h"

#include <cerrno>
#include <cstdint>
#include <sys/eventfd.h>
#include <system_error>
#include <unistd.h>

namespace platform::toolbox::terminal {

Wakeup::Wakeup() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (fd_ < 0)
        throw std::system_error(errno, std::generic_category(), "eventfd");
}

Wakeup::~Wakeup() {
    close(fd_);
}

void Wakeup::notify() const {
    const std::uint64_t one = 1;
    // A full counter already means "wake up"; nothing else can fail on an eventfd.
    [[maybe_unused]] auto written = write(fd_, &one, sizeof one);
}

void Wakeup::drain() const {
    std::uint64_t count;
    [[maybe_unused]] auto got = read(fd_, &count, sizeof count);
}

} // namespace platform::toolbox::terminal
