#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

// The maker's USB vendor ID and the product IDs of the four models that the updater knows. The
// driver interface, the updater and the emulated devices all take them from here.
namespace qvmodel {

constexpr std::uint16_t kVendorId = 0x2F1A;

struct Model {
    std::string_view name;
    std::uint16_t productId;
};

constexpr Model kRK340V{"RK-340V", 0x0340};
constexpr Model kRK260{"RK-260", 0x0260};
constexpr Model kRK5820{"RK-5820", 0x5820};
constexpr Model kRK7700{"RK-7700", 0x7700};

constexpr std::array<Model, 4> kModels{kRK340V, kRK260, kRK5820, kRK7700};

[[nodiscard]] constexpr std::optional<Model> byName(std::string_view name) {
    for (const Model& model : kModels)
        if (model.name == name)
            return model;
    return std::nullopt;
}

[[nodiscard]] constexpr std::optional<Model> byProductId(std::uint16_t productId) {
    for (const Model& model : kModels)
        if (model.productId == productId)
            return model;
    return std::nullopt;
}

} // namespace qvmodel
