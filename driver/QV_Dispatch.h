#pragma once

#include "driver/QVE_DriverCommand.h"

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

// The 260-byte record of every exchange with the kernel driver, sent through method 0 of its user
// client. The driver reads the command and its input and writes its answer over the same record.
// All fields are in the host's byte order; bytes a command does not define are sent as zero.
struct QV_Dispatch {
    static constexpr std::size_t kPayloadSize = 256;
    static constexpr std::size_t kRequestDataSize = 128;

    std::uint32_t command = 0;
    std::array<unsigned char, kPayloadSize> payload{};

    QV_Dispatch() = default;
    explicit QV_Dispatch(std::uint32_t commandNumber) : command(commandNumber) {}

    // Word n is the 32-bit field at record offset 4 + 4n (n < 64).
    [[nodiscard]] std::uint32_t word(std::size_t n) const { return read<std::uint32_t>(4 * n); }
    void setWord(std::size_t n, std::uint32_t value) { write(4 * n, value); }
    // Half-word n is the 16-bit field at record offset 4 + 2n (n < 128).
    [[nodiscard]] std::uint16_t halfWord(std::size_t n) const { return read<std::uint16_t>(2 * n); }
    void setHalfWord(std::size_t n, std::uint16_t value) { write(2 * n, value); }

    // Command 34, a USB control request, when the driver's major version is 1.
    struct LayoutA {
        std::uint32_t command = 0;
        std::uint32_t direction = 0;
        std::uint32_t level = 0;
        std::uint32_t recipient = 0;
        std::uint8_t bRequest = 0;
        std::uint8_t reserved17 = 0;
        std::uint16_t wValue = 0;
        std::uint16_t wIndex = 0;
        std::uint16_t reserved22 = 0;
        std::uint32_t length = 0;
        std::array<unsigned char, kRequestDataSize> data{};
        std::array<unsigned char, 104> reserved156{};
    };

    // Command 34 for every other driver version.
    struct LayoutB {
        std::uint32_t command = 0;
        std::array<unsigned char, kRequestDataSize> data{};
        std::uint32_t length = 0;
        std::uint16_t wValue = 0;
        std::uint16_t wIndex = 0;
        std::uint32_t direction = 0;
        std::uint32_t level = 0;
        std::uint32_t recipient = 0;
        std::uint8_t bRequest = 0;
        std::array<unsigned char, 107> reserved153{};
    };

private:
    template <class T>
    T read(std::size_t payloadOffset) const {
        assert(payloadOffset + sizeof(T) <= kPayloadSize);
        T value;
        std::memcpy(&value, payload.data() + payloadOffset, sizeof value);
        return value;
    }
    template <class T>
    void write(std::size_t payloadOffset, T value) {
        assert(payloadOffset + sizeof(T) <= kPayloadSize);
        std::memcpy(payload.data() + payloadOffset, &value, sizeof value);
    }
};

static_assert(sizeof(QV_Dispatch) == 260);
static_assert(offsetof(QV_Dispatch, command) == 0);
static_assert(offsetof(QV_Dispatch, payload) == 4);

static_assert(sizeof(QV_Dispatch::LayoutA) == 260);
static_assert(offsetof(QV_Dispatch::LayoutA, command) == 0);
static_assert(offsetof(QV_Dispatch::LayoutA, direction) == 4);
static_assert(offsetof(QV_Dispatch::LayoutA, level) == 8);
static_assert(offsetof(QV_Dispatch::LayoutA, recipient) == 12);
static_assert(offsetof(QV_Dispatch::LayoutA, bRequest) == 16);
static_assert(offsetof(QV_Dispatch::LayoutA, reserved17) == 17);
static_assert(offsetof(QV_Dispatch::LayoutA, wValue) == 18);
static_assert(offsetof(QV_Dispatch::LayoutA, wIndex) == 20);
static_assert(offsetof(QV_Dispatch::LayoutA, reserved22) == 22);
static_assert(offsetof(QV_Dispatch::LayoutA, length) == 24);
static_assert(offsetof(QV_Dispatch::LayoutA, data) == 28);
static_assert(offsetof(QV_Dispatch::LayoutA, reserved156) == 156);

static_assert(sizeof(QV_Dispatch::LayoutB) == 260);
static_assert(offsetof(QV_Dispatch::LayoutB, command) == 0);
static_assert(offsetof(QV_Dispatch::LayoutB, data) == 4);
static_assert(offsetof(QV_Dispatch::LayoutB, length) == 132);
static_assert(offsetof(QV_Dispatch::LayoutB, wValue) == 136);
static_assert(offsetof(QV_Dispatch::LayoutB, wIndex) == 138);
static_assert(offsetof(QV_Dispatch::LayoutB, direction) == 140);
static_assert(offsetof(QV_Dispatch::LayoutB, level) == 144);
static_assert(offsetof(QV_Dispatch::LayoutB, recipient) == 148);
static_assert(offsetof(QV_Dispatch::LayoutB, bRequest) == 152);
static_assert(offsetof(QV_Dispatch::LayoutB, reserved153) == 153);
