/*
 * Derives a device's command-line id from its serial number or, failing that, its port, and
 * shortens and quotes ids for messages.
 */
#include "app/cli/CliDeviceId.h"

#include "app/QuotedText.h"

namespace {
constexpr std::size_t kQuotedBytes = 64;
}

std::string deviceId(std::string_view serial, std::uint32_t port) {
    if (!serial.empty())
        return std::string(serial);
    return port != 0 ? "port-" + std::to_string(port) : std::string();
}

std::string quotedId(std::string_view id) {
    return quotedText(id.substr(0, kQuotedBytes), '\'') + (id.size() > kQuotedBytes ? "..." : "");
}
