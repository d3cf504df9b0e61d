#pragma once

#include <string>
#include <string_view>

// `bytes` between `quote`s as a person can read them: a byte that is not printable ASCII, the
// quote itself and the backslash are written as \xNN.
[[nodiscard]] std::string quotedText(std::string_view bytes, char quote);
