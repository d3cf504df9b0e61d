/*
 * Waits on several descriptors at once through poll. The indexes add returns hold until clear, and
 * readable and broken answer from what the last wait stored.
 */
#include "platform/posix/PollSet.h"

#include <cerrno>
#include <poll.h>
#include <system_error>

namespace platform::posix {

std::size_t PollSet::add(int fd, bool read, bool write) {
    const short events = static_cast<short>((read ? POLLIN : 0) | (write ? POLLOUT : 0));
    entries_.push_back({fd, events, 0});
    return entries_.size() - 1;
}

bool PollSet::wait(std::optional<std::chrono::milliseconds> timeout) {
    std::vector<pollfd> fds;
    fds.reserve(entries_.size());
    for (const Entry& entry : entries_)
        fds.push_back({entry.fd, entry.events, 0});
    const int limit = timeout ? static_cast<int>(timeout->count()) : -1;
    int ready;
    do
        ready = ::poll(fds.data(), fds.size(), limit);
    while (ready < 0 && errno == EINTR);
    if (ready < 0)
        throw std::system_error(errno, std::generic_category(), "poll");
    // Runs after a timeout too, when every result is 0, so no answer from an earlier wait
    // survives.
    for (std::size_t i = 0; i < fds.size(); ++i)
        entries_[i].revents = fds[i].revents;
    return ready > 0;
}

bool PollSet::readable(std::size_t index) const {
    return (entries_.at(index).revents & POLLIN) != 0;
}

bool PollSet::broken(std::size_t index) const {
    // poll reports these three unasked, so an entry added with neither read nor write still
    // notices a hang-up.
    return (entries_.at(index).revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

} // namespace platform::posix
