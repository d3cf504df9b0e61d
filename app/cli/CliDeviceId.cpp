#include "app/cli/CliDeviceId.h"

#include <cstdio>

namespace {
constexpr std::size_t kQuotedBytes = 64;
}

std::string deviceId(std::string_view serial, std::uint32_t port) {
    if (!serial.empty())
        return std::string(serial);
    return port != 0 ? "port-" + std::to_string(port) : std::string();
}

std::string quotedId(std::string_view id) {
    std::string quoted = "'";
    for (const char each : id.substr(0, kQuotedBytes)) {
        const auto byte = static_cast<unsigned char>(each);
        if (byte >= 0x20 && byte < 0x7F && byte != '\'' && byte != '\\') {
            quoted += each;
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            quoted += escaped;
        }
    }
    return quoted + (id.size() > kQuotedBytes ? "'..." : "'");
}
