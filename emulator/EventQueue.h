#pragma once

#include "driver/DriverBackend.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <variant>
#include <vector>

namespace emulator {

// Carries the driver's events to the subscriber one at a time and in the order they were
// queued. Events are queued while the change they report is made (under the driver's lock) and
// delivered afterwards, without that lock, by whichever thread calls `deliver` first; a thread
// that finds another delivering leaves its events to it. So a handler may change the driver:
// what its change queues is delivered after the handler returns.
class EventQueue {
public:
    using DriverEvents = driver::DriverEvents;

    // Replaces the subscriber. Events not yet delivered are dropped: they report changes made
    // before the subscription. Once it returns, the old subscriber is not called again: it waits
    // for a call in progress on another thread to end.
    void subscribe(DriverEvents* events);

    // Queued only while there is a subscriber.
    void published(std::vector<driver::PublishedService> services);
    void terminated(std::vector<driver::ServiceId> services);
    void message(driver::ServiceId service, std::uint32_t messageType,
                 std::vector<std::uint32_t> argument);

    void deliver();
    // True on a thread that is delivering, while it runs a handler.
    [[nodiscard]] bool inHandler();

private:
    struct Published {
        std::vector<driver::PublishedService> services;
    };
    struct Terminated {
        std::vector<driver::ServiceId> services;
    };
    struct Message {
        driver::ServiceId service;
        std::uint32_t messageType;
        std::vector<std::uint32_t> argument;
    };
    using Event = std::variant<Published, Terminated, Message>;

    void push(Event event);
    static void call(DriverEvents& events, const Event& event);

    std::mutex mutex_;
    std::condition_variable handlerDone_;
    DriverEvents* events_ = nullptr;
    std::deque<Event> queue_;
    bool delivering_ = false;
    std::thread::id deliverer_;
    bool inHandler_ = false;
};

} // namespace emulator
