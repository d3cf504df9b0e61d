// Decodes any bytes as a code stream; whatever comes out must survive encode and decode.
#include "foundation/KWByteBuffer.h"
#include "foundation/XCodecLZW.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<unsigned char> stream(data, data + size);
    KWByteBuffer source(stream.data(), static_cast<std::uint32_t>(stream.size()));
    KWByteBuffer decoded;
    // One codec serves all inputs of the run, so tables or a work block left in a wrong state by
    // one input can show up in the next.
    static XCodecLZW codec;
    codec.decode(source, decoded);

    const std::uint32_t length = decoded.getWritePosition();
    KWByteBuffer plain(decoded.getBuffer(), length);
    KWByteBuffer encoded;
    if (!codec.encode(plain, encoded)) {
        std::abort();
    }
    // decode reads up to getSize(), so this wrapper ends at the last byte written; spare room in
    // encoded would be read as further codes.
    KWByteBuffer cut(encoded.getBuffer(), encoded.getWritePosition());
    KWByteBuffer again;
    codec.decode(cut, again);
    if (again.getWritePosition() != length ||
        (length != 0 && std::memcmp(again.getBuffer(), decoded.getBuffer(), length) != 0)) {
        std::abort();
    }
    return 0;
}
