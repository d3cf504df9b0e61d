#include "os/OSXUserThread.h"

#include <cstdint>
#include <sched.h>
#include <sys/prctl.h>

namespace {

constexpr std::uint32_t defaultPriority = 63;

// Sets the attributes up for a detached thread and releases them however the creation ends.
class DetachedAttributes {
public:
    DetachedAttributes() {
        valid = pthread_attr_init(&attributes) == 0;
        if (valid && pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) != 0) {
            pthread_attr_destroy(&attributes);
            valid = false;
        }
    }
    ~DetachedAttributes() {
        if (valid)
            pthread_attr_destroy(&attributes);
    }
    DetachedAttributes(const DetachedAttributes&) = delete;
    DetachedAttributes& operator=(const DetachedAttributes&) = delete;

    bool isValid() const { return valid; }
    const pthread_attr_t* get() const { return &attributes; }

private:
    pthread_attr_t attributes{};
    bool valid = false;
};

} // namespace

OSXUserThread::OSXUserThread(std::uint32_t requestedPriority)
    : basePriority(getThreadPriority(pthread_self())), priority(requestedPriority) {}

OSXUserThread::OSXUserThread(std::uint32_t, std::uint32_t, std::uint32_t, bool)
    : OSXUserThread(defaultPriority) {}

OSXUserThread::~OSXUserThread() {
    threadStop();
}

bool OSXUserThread::threadStart() {
    if (IsRunning())
        return false;
    const DetachedAttributes attributes;
    if (!attributes.isValid())
        return false;

    startPending = true;
    pthread_t handle{};
    if (pthread_create(&handle, attributes.get(), &OSXUserThread::entry, this) != 0) {
        startPending = false;
        return false;
    }
    threadHandle = handle;
    // Linux has no Mach precedence to apply the requested priority with; keep what the thread
    // actually got.
    priority = getThreadPriority(handle);

    startPending = false;
    startPending.notify_all();
    return true;
}

void OSXUserThread::threadStop() {
    stopRequested = true;
}

bool OSXUserThread::IsRunning() const {
    return threadHandle.load() != pthread_t{};
}

void OSXUserThread::SetPriority(std::uint32_t newPriority) {
    priority = newPriority;
}

std::uint32_t OSXUserThread::getThreadPriority(pthread_t thread) {
    int policy = 0;
    sched_param parameters{};
    if (pthread_getschedparam(thread, &policy, &parameters) != 0)
        return 0;
    switch (policy) {
    case SCHED_OTHER:
    case SCHED_RR:
    case SCHED_FIFO:
        return static_cast<std::uint32_t>(parameters.sched_priority);
    default:
        return 0;
    }
}

void* OSXUserThread::entry(void* arg) {
    if (arg == nullptr)
        return nullptr;
    auto* self = static_cast<OSXUserThread*>(arg);
    // A user thread's sleeps are timed steps of a procedure: the kernel's default slack of 50 us
    // would lengthen every one of them.
    ::prctl(PR_SET_TIMERSLACK, 1UL);
    self->startPending.wait(true);
    return reinterpret_cast<void*>(static_cast<std::intptr_t>(self->threadRun()));
}
