#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

namespace platform::posix {

// The descriptors a thread waits on, filled anew before each wait.
class PollSet {
public:
    void clear() { entries_.clear(); }
    // The entry's index, for the questions after the wait.
    std::size_t add(int fd, bool read, bool write);

    // Waits until an entry is ready or `timeout` has passed (forever without one); false on the
    // timeout.
    bool wait(std::optional<std::chrono::milliseconds> timeout);

    [[nodiscard]] bool readable(std::size_t index) const;
    // The peer hung up or the descriptor failed.
    [[nodiscard]] bool broken(std::size_t index) const;

private:
    struct Entry {
        int fd;
        short events;
        short revents;
    };
    std::vector<Entry> entries_;
};

} // namespace platform::posix
