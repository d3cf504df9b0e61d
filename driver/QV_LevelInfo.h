#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The level meters, the first 64 bytes of the driver's answer: the linear peak of each input
// and each output channel since the previous reading, 0 for silence. The meanings are those of
// the driver.
struct QV_LevelInfo {
    static constexpr std::size_t kChannels = 16;

    std::array<std::uint16_t, kChannels> input{};
    std::array<std::uint16_t, kChannels> output{};

    bool operator==(const QV_LevelInfo&) const = default;
};

static_assert(sizeof(QV_LevelInfo) == 64);
static_assert(offsetof(QV_LevelInfo, output) == 32);
