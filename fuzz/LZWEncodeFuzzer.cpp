// Encodes any bytes; the stream must decode back to them.
#include "foundation/KWByteBuffer.h"
#include "foundation/XCodecLZW.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<unsigned char> input(data, data + size);
    KWByteBuffer plain(input.data(), static_cast<std::uint32_t>(input.size()));
    KWByteBuffer encoded;
    // Static, so that each input meets the dictionary as the previous encode left it, with
    // children all 0 again.
    static XCodecLZW codec;
    if (!codec.encode(plain, encoded)) {
        std::abort();
    }
    KWByteBuffer stream(encoded.getBuffer(), encoded.getWritePosition());
    KWByteBuffer decoded;
    codec.decode(stream, decoded);
    // Comparing lengths first keeps memcmp inside decoded; an empty input skips it, since memcmp
    // needs valid pointers even for zero bytes.
    if (decoded.getWritePosition() != size ||
        (size != 0 && std::memcmp(decoded.getBuffer(), data, size) != 0)) {
        std::abort();
    }
    return 0;
}
