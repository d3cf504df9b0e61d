#pragma once

#include <string>

// JSON as one line, for a file or a pipe: text that is not UTF-8 (a device's own version text)
// is replaced, never a reason to fail.
template <class Json>
[[nodiscard]] std::string jsonText(const Json& json) {
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}
