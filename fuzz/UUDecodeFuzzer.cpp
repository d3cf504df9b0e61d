// Decodes any bytes as text; the bytes that come out must survive encode and decode.
#include "foundation/KWByteBuffer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<unsigned char> text(data, data + size);
    KWByteBuffer source(text.data(), static_cast<std::uint32_t>(text.size()));
    KWByteBuffer decoded;
    decoded.uuDecode(source);

    // The decoded bytes are the reference, not the input: that is arbitrary text, which encoding
    // need not reproduce.
    const std::uint32_t length = decoded.getWritePosition();
    KWByteBuffer bytes(decoded.getBuffer(), length);
    KWByteBuffer encoded;
    encoded.uuEncode(bytes);
    // Limits the second decode to the bytes uuEncode wrote, whatever room encoded has beyond them.
    KWByteBuffer cut(encoded.getBuffer(), encoded.getWritePosition());
    KWByteBuffer again;
    again.uuDecode(cut);
    // The lengths must agree before memcmp runs, or it could read past the shorter buffer.
    if (again.getWritePosition() != length ||
        (length != 0 && std::memcmp(again.getBuffer(), decoded.getBuffer(), length) != 0)) {
        std::abort();
    }
    return 0;
}
