#pragma once

#include "driver/wire/WireReader.h"
#include "driver/wire/WireWriter.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

namespace driver::wire {

// The one codec of both directions. A message's wire type is `firstType` plus its place in its
// variant, so new messages go at the end. Each message type has `put(WireWriter&, const T&)` and
// `get(WireReader&, T&)`; `get` returns false for a value that is well-formed but not allowed.

template <std::uint8_t firstType, class Variant>
[[nodiscard]] std::vector<std::uint8_t> encodeVariant(const Variant& message) {
    WireWriter writer(static_cast<std::uint8_t>(firstType + message.index()));
    std::visit([&](const auto& each) { put(writer, each); }, message);
    return std::move(writer).finish();
}

template <class Variant, class Message>
std::optional<Variant> decodeOne(WireReader& reader) {
    Message message;
    if (!get(reader, message) || !reader.complete())
        return std::nullopt;
    return Variant{std::move(message)};
}

template <class Variant, std::size_t... index>
std::optional<Variant> decodeIndex(std::size_t wanted, WireReader& reader,
                                   std::index_sequence<index...>) {
    std::optional<Variant> result;
    ((wanted == index
          ? (void)(result = decodeOne<Variant, std::variant_alternative_t<index, Variant>>(reader))
          : void()),
     ...);
    return result;
}

template <std::uint8_t firstType, class Variant>
[[nodiscard]] std::optional<Variant> decodeVariant(std::span<const std::uint8_t> body) {
    WireReader reader(body);
    const std::uint8_t type = reader.u8();
    if (!reader.ok() || type < firstType)
        return std::nullopt;
    return decodeIndex<Variant>(static_cast<std::size_t>(type - firstType), reader,
                                std::make_index_sequence<std::variant_size_v<Variant>>{});
}

} // namespace driver::wire
