/*
 * Keeps driver events in a queue under one mutex and calls the subscriber with that mutex
 * released, so a handler may queue events or subscribe again. The loop in `deliver` reads the
 * queue and the subscriber afresh after each handler, so such changes apply from the next event
 * on.
 */
#include "emulator/EventQueue.h"

namespace emulator {

void EventQueue::subscribe(DriverEvents* events) {
    std::unique_lock lock(mutex_);
    events_ = events;
    queue_.clear();
    // A handler that subscribes runs on the delivering thread; waiting here for its own return
    // would deadlock.
    if (delivering_ && deliverer_ != std::this_thread::get_id())
        handlerDone_.wait(lock, [this] { return !inHandler_; });
}

void EventQueue::published(std::vector<driver::PublishedService> services) {
    if (!services.empty())
        push(Published{std::move(services)});
}

void EventQueue::terminated(std::vector<driver::ServiceId> services) {
    if (!services.empty())
        push(Terminated{std::move(services)});
}

void EventQueue::message(driver::ServiceId service, std::uint32_t messageType,
                         std::vector<std::uint32_t> argument) {
    push(Message{service, messageType, std::move(argument)});
}

void EventQueue::push(Event event) {
    std::lock_guard lock(mutex_);
    if (events_ != nullptr)
        queue_.push_back(std::move(event));
}

void EventQueue::deliver() {
    std::unique_lock lock(mutex_);
    // Leaving strands nothing: the delivering thread checks the queue and clears `delivering_`
    // under one hold of the mutex.
    if (delivering_)
        return;
    delivering_ = true;
    deliverer_ = std::this_thread::get_id();
    while (!queue_.empty() && events_ != nullptr) {
        // Moved out before unlocking, since `subscribe` may clear the queue during the call.
        const Event event = std::move(queue_.front());
        queue_.pop_front();
        DriverEvents& events = *events_;
        inHandler_ = true;
        lock.unlock();
        call(events, event);
        lock.lock();
        inHandler_ = false;
        handlerDone_.notify_all();
    }
    delivering_ = false;
    deliverer_ = {};
}

bool EventQueue::inHandler() {
    std::lock_guard lock(mutex_);
    // `inHandler_` alone is also true when another thread's handler runs.
    return inHandler_ && deliverer_ == std::this_thread::get_id();
}

void EventQueue::call(DriverEvents& events, const Event& event) {
    if (const auto* published = std::get_if<Published>(&event))
        events.servicesPublished(published->services);
    else if (const auto* terminated = std::get_if<Terminated>(&event))
        events.servicesTerminated(terminated->services);
    else if (const auto* message = std::get_if<Message>(&event))
        events.serviceMessage(message->service, message->messageType, message->argument);
}

} // namespace emulator
