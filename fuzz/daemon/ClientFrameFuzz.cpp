// The daemon's reading of what a client sends: the stream cut into frames, each decoded as a
// client message. Whatever decodes must encode back to the very same bytes.
#include "driver/wire/ClientMessage.h"
#include "driver/wire/FrameReader.h"
#include "driver/wire/WireLimits.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace driver::wire;
    if (size == 0)
        return 0;
    // The first byte chooses how the rest, the stream, is split into reads, as a socket may.
    const std::size_t chunk = 1 + data[0] % 64;
    const std::span<const std::uint8_t> input(data + 1, size - 1);
    size = input.size();
    FrameReader reader;
    std::vector<std::uint8_t> body;
    for (std::size_t at = 0; at < size; at += chunk) {
        reader.append(input.subspan(at, std::min(chunk, size - at)));
        FrameReader::Result result;
        while ((result = reader.next(body)) == FrameReader::Result::frame) {
            if (body.empty() || body.size() > kMaxFrameSize)
                std::abort();
            const auto message = decodeClientMessage(body);
            if (!message)
                continue;
            const std::vector<std::uint8_t> again = encode(*message);
            if (!std::equal(again.begin() + kFrameHeaderSize, again.end(), body.begin(),
                            body.end()))
                std::abort();
        }
        if (result == FrameReader::Result::malformed)
            return 0;
    }
    return 0;
}
