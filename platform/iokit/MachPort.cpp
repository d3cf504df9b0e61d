#include "platform/iokit/MachPort.h"

#include "platform/iokit/IORegistry.h"

namespace {
// Below every handle that the registry hands out.
constexpr mach_port_t kTaskSelf = 0x0103;
} // namespace

mach_port_t mach_task_self() {
    return kTaskSelf;
}

kern_return_t mach_port_deallocate(ipc_space_t task, mach_port_name_t name) {
    if (task != kTaskSelf)
        return KERN_INVALID_TASK;
    return platform::iokit::IORegistry::shared().deallocatePort(name);
}
