#pragma once

#include <string>

namespace driver {

// Whether a driver answers this process and, when it turns the process away, why: a person who
// sees no device must be able to tell an empty bus from a driver that is not there.
struct DriverReach {
    enum class State { answering, notRunning, refused };

    State state = State::answering;
    // The driver's own reason, for `refused`: printable ASCII, as the backend passes it on.
    std::string refusal{};

    bool operator==(const DriverReach&) const = default;
};

} // namespace driver
