#pragma once

#include "driver/DriverBackend.h"
#include "emulator/ControlRequest.h"

#include <cstdint>
#include <optional>

namespace emulator {

// One command that reached a device, as the device's request log keeps it.
struct RequestLogEntry {
    std::uint32_t command = 0;
    // What the driver answered (kStatusSuccess, or the failure).
    driver::Status status = driver::kStatusSuccess;
    // Command 34: the request as sent (its `length` is the one asked for).
    std::optional<ControlRequest> request;

    [[nodiscard]] bool isRequest(RequestKind kind) const {
        return request.has_value() && request->kind() == kind;
    }

    bool operator==(const RequestLogEntry&) const = default;
};

} // namespace emulator
