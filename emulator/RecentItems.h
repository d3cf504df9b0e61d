#pragma once

#include <cstddef>
#include <deque>
#include <span>
#include <utility>
#include <vector>

namespace emulator {

// The most recent items put in, at most `limit` of them: the oldest drop off as new ones come,
// so that what a device records stays the same size however long it runs.
template <typename T>
class RecentItems {
public:
    explicit RecentItems(std::size_t limit) : limit_(limit) {}

    void add(T item) {
        items_.push_back(std::move(item));
        dropOldest();
    }
    void add(std::span<const T> items) {
        items_.insert(items_.end(), items.begin(), items.end());
        dropOldest();
    }
    void clear() { items_.clear(); }

    // Oldest first.
    [[nodiscard]] std::vector<T> items() const { return {items_.begin(), items_.end()}; }
    [[nodiscard]] std::size_t limit() const { return limit_; }

private:
    void dropOldest() {
        if (items_.size() > limit_)
            items_.erase(items_.begin(),
                         items_.begin() + static_cast<std::ptrdiff_t>(items_.size() - limit_));
    }

    std::size_t limit_;
    std::deque<T> items_;
};

} // namespace emulator
