// Reads any bytes as a sequence of records. The first byte chooses the order of the readers,
// so that every reader meets every position, including the end of the data.
#include "foundation/KWByteBuffer.h"
#include "foundation/KWString.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void readOne(KWByteBuffer& source, unsigned which) {
    switch (which % 7) {
    case 0: {
        KWString string("previous text");
        source >> string;
        check(std::strlen(string) == static_cast<std::size_t>(string.getLength()));
        break;
    }
    case 1: {
        KWByteBuffer owned(3);
        source >> owned;
        check(owned.getWritePosition() == owned.getSize());
        break;
    }
    case 2: {
        unsigned char block[8] = {};
        KWByteBuffer wrapped(block, sizeof block);
        source >> wrapped;
        check(wrapped.getSize() == sizeof block && wrapped.getBuffer() == block);
        break;
    }
    case 3: {
        std::uint32_t value = 0;
        std::int16_t small = 0;
        source >> value >> small;
        break;
    }
    case 4: {
        bool flag = false;
        signed char ch = 0;
        source >> flag >> ch;
        break;
    }
    case 5: {
        void* block = nullptr;
        source.readAndAlloc(block, source.peek(0));
        delete[] static_cast<unsigned char*>(block);
        break;
    }
    default:
        source.rewind(source.peek(1));
        source.forward(source.peek(2));
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    std::vector<unsigned char> records(data + 1, data + size);
    KWByteBuffer source(records.data(), static_cast<std::uint32_t>(records.size()));
    const unsigned order = data[0];
    // Each step reads at least one byte or moves towards the end; the bound stops a rewind
    // loop.
    for (unsigned step = 0; !source.eos() && step < 4 * size; ++step) {
        readOne(source, order + step);
        check(source.getReadPosition() <= source.getSize());
    }
    return 0;
}
