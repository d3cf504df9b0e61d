#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// A device's id on the command line (`list`, `update --device`): its serial number, which a person
// reads off `list` (or the device's label) and types, and which the device keeps across its
// re-plug, its update and a move to another port, while a port may be taken by another device
// once this one is unplugged. A device whose driver names no serial number is "port-N" by its
// port; one whose driver names neither has no id (empty), and no --device finds it.
[[nodiscard]] std::string deviceId(std::string_view serial, std::uint32_t port);

// `id` as a message quotes it: in single quotes, bytes that are not printable as \xNN, and the
// first 64 bytes at the most (then "..."), so that a hostile argument cannot garble the terminal.
[[nodiscard]] std::string quotedId(std::string_view id);
