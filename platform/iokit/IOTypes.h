#pragma once

#include "platform/iokit/MachPort.h"

#include <cstdint>

// IOKit's handle and size types, for headers that hold handles without making IOKit calls.

using io_object_t = mach_port_t;
using io_registry_entry_t = io_object_t;
using io_service_t = io_registry_entry_t;
using io_iterator_t = io_object_t;
using io_connect_t = io_object_t;
using IOReturn = kern_return_t;
using IOItemCount = std::uint32_t;
using IOByteCount = std::uint32_t;
using natural_t = std::uint32_t;
using IOOptionBits = std::uint32_t;
