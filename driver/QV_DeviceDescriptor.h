#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The driver's 16-byte description of a device (the answer to driver command 21). Only the USB
// product ID, which tells the models apart, is read by the program.
struct QV_DeviceDescriptor {
    std::array<unsigned char, 8> driverData0{};
    std::uint16_t productId = 0; // host byte order
    std::array<unsigned char, 6> driverData1{};
};

static_assert(sizeof(QV_DeviceDescriptor) == 16);
static_assert(offsetof(QV_DeviceDescriptor, productId) == 8);
