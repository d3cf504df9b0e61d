// The socket backend's reading of what the daemon sends, held to the same rule: whatever decodes
// must encode back to the very same bytes.
#include "driver/wire/DaemonMessage.h"
#include "driver/wire/WireLimits.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace driver::wire;
    if (size == 0 || size > kMaxFrameSize)
        return 0;
    const std::span<const std::uint8_t> body(data, size);
    const auto message = decodeDaemonMessage(body);
    if (!message)
        return 0;
    const std::vector<std::uint8_t> again = encode(*message);
    if (!std::equal(again.begin() + kFrameHeaderSize, again.end(), body.begin(), body.end()))
        std::abort();
    return 0;
}
