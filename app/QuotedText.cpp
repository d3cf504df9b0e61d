#include "app/QuotedText.h"

#include <cstdio>

std::string quotedText(std::string_view bytes, char quote) {
    std::string quoted(1, quote);
    for (const char each : bytes) {
        const auto byte = static_cast<unsigned char>(each);
        if (byte >= 0x20 && byte < 0x7F && each != quote && each != '\\') {
            quoted += each;
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            quoted += escaped;
        }
    }
    return quoted + quote;
}
