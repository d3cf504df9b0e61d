// Splits any text with the separator named by the first byte; every call must move on and
// no token may be longer than the text.
#include "foundation/KWScanner.h"
#include "foundation/KWString.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const char separator = static_cast<char>(data[0]);
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const KWScanner scanner;
    KWString token;
    const char* end = text.c_str() + std::strlen(text.c_str());
    for (const char* at = text.c_str(); at != nullptr;) {
        const char* next = scanner.scanNextToken(at, token, separator);
        if (std::strlen(token) != static_cast<std::size_t>(token.getLength()) ||
            token.getLength() > end - at || (next != nullptr && (next <= at || next > end))) {
            std::abort();
        }
        at = next;
    }
    return 0;
}
