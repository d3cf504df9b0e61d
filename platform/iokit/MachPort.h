#pragma once

#include <cstdint>

// The Mach names that the driver interface uses: result codes, port names and the calls that
// hand out and give back the program's own port rights.

using kern_return_t = std::int32_t;
using mach_port_t = std::uint32_t;
using mach_port_name_t = mach_port_t;
using task_port_t = mach_port_t;
using ipc_space_t = mach_port_t;

inline constexpr mach_port_t MACH_PORT_NULL = 0;

inline constexpr kern_return_t KERN_SUCCESS = 0;
inline constexpr kern_return_t KERN_INVALID_ARGUMENT = 4;
inline constexpr kern_return_t KERN_INVALID_NAME = 15;
inline constexpr kern_return_t KERN_INVALID_TASK = 16;

// The port of the program's own task; the same non-zero value on every call. IOServiceOpen accepts
// no other task.
mach_port_t mach_task_self();

// Gives back one reference to a port right that the program obtained (here: a master port from
// IOMasterPort). `task` must be mach_task_self(): otherwise KERN_INVALID_TASK. A name that is not
// a port right the program holds gives KERN_INVALID_NAME and changes nothing.
kern_return_t mach_port_deallocate(ipc_space_t task, mach_port_name_t name);
