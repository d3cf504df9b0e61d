#include "foundation/KWByteBuffer.h"

#include "foundation/KWString.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace {

// A zero-filled block, or null for size 0 or when it cannot be allocated.
unsigned char* allocateZeroed(std::uint32_t size) {
    return size == 0 ? nullptr : new (std::nothrow) unsigned char[size]();
}

// The size an owned block grows to when a write of n bytes would overrun it.
std::uint32_t grownSize(std::uint32_t storageSize, std::uint32_t n) {
    // Doubles the sum, in 64 bits so that it cannot wrap: size 10 and a write of 6 give 32. The
    // cap may leave less than the write needs, and doWrite then cuts it.
    const std::uint64_t wanted = (std::uint64_t{storageSize} + n) * 2;
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(wanted, std::numeric_limits<std::uint32_t>::max()));
}

// A character's index is its six-bit value: '0' is 0, 'A' is 10, '@' is 36, 'a' is 37 and '#' is
// 63.
constexpr char uuAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ@abcdefghijklmnopqrstuvwxyz#";
constexpr unsigned char notInAlphabet = 255;

constexpr std::array<unsigned char, 256> uuValues = [] {
    std::array<unsigned char, 256> values{};
    values.fill(notInAlphabet);
    for (unsigned value = 0; value < 64; ++value) {
        values[static_cast<unsigned char>(uuAlphabet[value])] = static_cast<unsigned char>(value);
    }
    return values;
}();

} // namespace

KWByteBuffer::KWByteBuffer(std::uint32_t size) : storage(allocateZeroed(size)) {
    storageSize = storage != nullptr ? size : 0;
}

KWByteBuffer::KWByteBuffer(unsigned char* data, std::uint32_t size) {
    setBuffer(data, size);
}

KWByteBuffer::~KWByteBuffer() {
    releaseStorage();
}

// A borrowed block is forgotten, not freed. externalStorage stays as it was, so setBuffer sets it
// afterwards.
void KWByteBuffer::releaseStorage() {
    if (!externalStorage) {
        delete[] storage;
    }
    storage = nullptr;
    storageSize = 0;
}

// Drops the content of an owned block; a borrowed one is left untouched, since its size is the
// caller's.
void KWByteBuffer::resize(std::uint32_t size) {
    if (externalStorage) {
        return;
    }
    releaseStorage();
    storage = allocateZeroed(size);
    storageSize = storage != nullptr ? size : 0;
    rewind();
}

void KWByteBuffer::resizeAndKeep(std::uint32_t size) {
    delete[] replaceKeeping(size);
}

// Hands the old block to the caller, who must delete it. Null does not mean failure alone: it also
// comes back when there was no old block. On a failed allocation the buffer keeps its block, size
// and positions.
unsigned char* KWByteBuffer::replaceKeeping(std::uint32_t size) {
    if (externalStorage) {
        return nullptr;
    }
    unsigned char* block = allocateZeroed(size);
    if (block == nullptr && size != 0) {
        return nullptr;
    }
    if (storage != nullptr && block != nullptr) {
        std::memcpy(block, storage, std::min(storageSize, size));
    }
    unsigned char* old = storage;
    storage = block;
    storageSize = size;
    // Shrinking pulls the positions in: a write position of 7 becomes 4 when the size becomes 4.
    readPosition = std::min(readPosition, size);
    writePosition = std::min(writePosition, size);
    return old;
}

void KWByteBuffer::setBuffer(unsigned char* data, std::uint32_t size) {
    releaseStorage();
    externalStorage = true;
    storage = data;
    // Without a block there is nothing to read or write, whatever size the caller names.
    storageSize = data != nullptr ? size : 0;
    rewind();
}

// The caller takes the block, and must delete it if the buffer owned it. The buffer then counts as
// owning its storage again, so later writes may allocate.
unsigned char* KWByteBuffer::releaseBuffer() {
    unsigned char* block = storage;
    storage = nullptr;
    storageSize = 0;
    externalStorage = false;
    rewind();
    return block;
}

void KWByteBuffer::adoptBuffer(std::unique_ptr<unsigned char[]> block, std::uint32_t size) {
    if (externalStorage) {
        doWrite(block.get(), size);
        return;
    }
    releaseStorage();
    if (size != 0) {
        storage = block.release();
        storageSize = size;
    }
    readPosition = 0;
    writePosition = storageSize;
}

// Each position stops at 0 on its own: going back 5 from read 3 and write 10 gives 0 and 5.
void KWByteBuffer::rewind(std::uint32_t n) {
    readPosition -= std::min(readPosition, n);
    writePosition -= std::min(writePosition, n);
}

void KWByteBuffer::forward(std::uint32_t n) {
    if (getRemaining() < n) {
        forward();
        return;
    }
    readPosition += n;
    writePosition += n;
}

// A short read leaves the rest of dest as it was, which is why readLittleEndian zeroes its bytes
// first.
KWByteBuffer& KWByteBuffer::read(void* dest, std::uint32_t n) {
    if (dest == nullptr || storage == nullptr) {
        return *this;
    }
    const std::uint32_t count = std::min(n, getRemaining());
    if (count != 0) {
        std::memmove(dest, storage + readPosition, count);
        readPosition += count;
    }
    return *this;
}

// The caller must delete the block as an unsigned char array. It is zero-filled, so bytes that a
// short read does not reach are 0.
KWByteBuffer& KWByteBuffer::readAndAlloc(void*& dest, std::uint32_t n) {
    dest = new unsigned char[n]();
    return read(dest, n);
}

void KWByteBuffer::skip(std::uint32_t n) {
    readPosition += std::min(n, getRemaining());
}

KWByteBuffer& KWByteBuffer::doWrite(const void* src, std::uint32_t n) {
    if (src == nullptr) {
        return *this;
    }
    // The old block is kept until the copy is done: src may lie inside it.
    std::unique_ptr<unsigned char[]> retired;
    // With size 10, write position 8 and n 6, the sum 14 makes the block grow to 32. The 64-bit
    // sum keeps a huge n from wrapping and skipping the growth. If growing fails, only what fits
    // the old block is written.
    if (std::uint64_t{writePosition} + n > storageSize && !externalStorage) {
        retired.reset(replaceKeeping(grownSize(storageSize, n)));
    }
    const auto* bytes = static_cast<const unsigned char*>(src);
    // forward checks only getRemaining before it moves the write position; one past the end must
    // get no room here, as the unsigned difference would wrap.
    const std::uint32_t room = writePosition < storageSize ? storageSize - writePosition : 0;
    const std::uint32_t count = std::min(n, room);
    if (count != 0) {
        std::memmove(storage + writePosition, bytes, count);
        writePosition += count;
    }
    return *this;
}

KWByteBuffer& KWByteBuffer::writeByteGrowing(unsigned char value) {
    return doWrite(&value, 1);
}

// Width is at most 4, the size of the array. 0x0102 in width 2 is written as 02 01.
void KWByteBuffer::writeLittleEndian(std::uint32_t value, unsigned width) {
    unsigned char bytes[4];
    for (unsigned i = 0; i < width; ++i) {
        bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    }
    doWrite(bytes, width);
}

// Bytes missing at the end count as 0: a lone 34 hex read in width 2 gives 0x0034.
std::uint32_t KWByteBuffer::readLittleEndian(unsigned width) {
    unsigned char bytes[4] = {};
    read(bytes, width);
    std::uint32_t value = 0;
    for (unsigned i = 0; i < width; ++i) {
        value |= std::uint32_t{bytes[i]} << (8 * i);
    }
    return value;
}

KWByteBuffer& KWByteBuffer::operator<<(std::int16_t value) {
    writeLittleEndian(static_cast<std::uint16_t>(value), 2);
    return *this;
}

KWByteBuffer& KWByteBuffer::operator<<(std::uint16_t value) {
    writeLittleEndian(value, 2);
    return *this;
}

KWByteBuffer& KWByteBuffer::operator<<(std::int32_t value) {
    writeLittleEndian(static_cast<std::uint32_t>(value), 4);
    return *this;
}

KWByteBuffer& KWByteBuffer::operator<<(std::uint32_t value) {
    writeLittleEndian(value, 4);
    return *this;
}

KWByteBuffer& KWByteBuffer::operator<<(const KWString& value) {
    // The characters and the terminator that follows them in the string's block.
    const auto n = static_cast<std::uint32_t>(value.getLength()) + 1;
    writeLittleEndian(n, 4);
    return doWrite(static_cast<const char*>(value), n);
}

KWByteBuffer& KWByteBuffer::operator<<(const KWByteBuffer& value) {
    // Taken before the length is written, because that moves writePosition when value is this
    // buffer.
    const std::uint32_t n = std::min(value.writePosition, value.storageSize);
    writeLittleEndian(n, 4);
    // Read only now: writing the length may have moved the block when value is this buffer.
    return doWrite(value.storage, n);
}

KWByteBuffer& KWByteBuffer::operator>>(signed char& value) {
    // At the end value keeps what it held, unlike the wider types, which become 0.
    if (!eos()) {
        value = static_cast<signed char>(storage[readPosition++]);
    }
    return *this;
}

KWByteBuffer& KWByteBuffer::operator>>(bool& value) {
    // Only the byte 1 is true; 2 reads as false.
    value = readLittleEndian(1) == 1;
    return *this;
}

KWByteBuffer& KWByteBuffer::operator>>(std::int16_t& value) {
    value = static_cast<std::int16_t>(readLittleEndian(2));
    return *this;
}

KWByteBuffer& KWByteBuffer::operator>>(std::uint16_t& value) {
    value = static_cast<std::uint16_t>(readLittleEndian(2));
    return *this;
}

KWByteBuffer& KWByteBuffer::operator>>(std::int32_t& value) {
    value = static_cast<std::int32_t>(readLittleEndian(4));
    return *this;
}

KWByteBuffer& KWByteBuffer::operator>>(std::uint32_t& value) {
    value = readLittleEndian(4);
    return *this;
}

// Checking against the bytes left keeps a damaged length from sizing an allocation. The four
// length bytes stay consumed even when the result is false.
bool KWByteBuffer::readRecordLength(std::uint32_t& length) {
    length = readLittleEndian(4);
    return length <= getRemaining();
}

KWByteBuffer& KWByteBuffer::operator>>(KWString& value) {
    std::uint32_t n = 0;
    // A string holds at most INT32_MAX - 1 characters and its terminator.
    if (!readRecordLength(n) ||
        n >= static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
        value.assign("");
        return *this;
    }
    value.setLength(static_cast<std::int32_t>(n));
    read(const_cast<char*>(static_cast<const char*>(value)), n);
    value.countLength();
    return *this;
}

KWByteBuffer& KWByteBuffer::operator>>(KWByteBuffer& value) {
    std::uint32_t n = 0;
    if (!readRecordLength(n)) {
        value.resize(0);
        return *this;
    }
    if (value.externalStorage) {
        const std::uint32_t fit = std::min(n, value.storageSize);
        read(value.storage, fit);
        skip(n - fit);
        value.readPosition = 0;
        value.writePosition = fit;
        return *this;
    }
    // Read into a fresh block before the target gives up its own: value may be this buffer.
    std::unique_ptr<unsigned char[]> block(allocateZeroed(n));
    const std::uint32_t size = block ? n : 0;
    read(block.get(), size);
    skip(n - size);
    value.adoptBuffer(std::move(block), size);
    return *this;
}

// source must be another buffer: resize(0) would discard an owned block before it was read.
void KWByteBuffer::uuEncode(KWByteBuffer& source) {
    resize(0);
    source.rewind();
    while (!source.eos()) {
        unsigned char group[3] = {};
        unsigned taken = 0;
        while (taken < 3 && !source.eos()) {
            source >> group[taken++];
        }
        const std::uint32_t g =
            std::uint32_t{group[0]} << 16 | std::uint32_t{group[1]} << 8 | group[2];
        // Each byte taken needs one more character than the last; three bytes need four.
        for (unsigned i = 0; i <= taken; ++i) {
            *this << getUUCode(static_cast<unsigned char>((g >> (18 - 6 * i)) & 63));
        }
    }
}

void KWByteBuffer::uuDecode(KWByteBuffer& source) {
    resize(0);
    source.rewind();
    while (!source.eos()) {
        std::uint32_t g = 0;
        unsigned taken = 0;
        for (; taken < 4 && !source.eos(); ++taken) {
            unsigned char ch = 0;
            source >> ch;
            // A plain sum: a value of 255 spills into the neighbouring bits.
            g += std::uint32_t{getUUDecode(ch)} << (18 - 6 * taken);
        }
        // One byte fewer than the characters taken: "0G83" gives back 1, 2, 3, and a single
        // trailing character gives nothing.
        for (unsigned i = 0; i + 1 < taken; ++i) {
            *this << static_cast<unsigned char>((g >> (16 - 8 * i)) & 255);
        }
    }
}

unsigned char KWByteBuffer::getUUCode(unsigned char value) const {
    return value < 64 ? static_cast<unsigned char>(uuAlphabet[value]) : 0;
}

// Characters outside the alphabet give 255; the table has an entry for all 256 byte values.
unsigned char KWByteBuffer::getUUDecode(unsigned char ch) const {
    return uuValues[ch];
}
