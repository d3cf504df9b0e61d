#pragma once

#include <cstdint>
#include <memory>

class KWString;

// A block of bytes with one read and one write position, little-endian serialisation and a
// 64-character text form.
//
// The block is either owned (it grows on demand and is released by the buffer) or wrapped
// (the caller's: never grown, replaced or released). Reads stop at the end of the block,
// getSize(), not at the write position. An owned block that a write of n bytes would
// overrun is replaced by one of (getSize() + n) * 2 zero-filled bytes, so single bytes
// grow an empty buffer to 2, 6, 14, 30, 62, ... bytes and a reader sees zero bytes after
// the written ones.
//
// Serialised layouts: 1 byte for chars and bools (1 true, anything else reads false),
// 2 bytes for 16-bit and 4 bytes for 32-bit integers, low byte first; a string is its
// length + 1 as a 32-bit integer and then its characters and a 0 byte; a buffer is its
// write position as a 32-bit integer and then that many bytes of its block.
class KWByteBuffer {
public:
    KWByteBuffer() = default;
    // An owned, zero-filled block; no block at all if it cannot be allocated.
    explicit KWByteBuffer(std::uint32_t size);
    // Wraps the caller's block, which must outlive the buffer. A null block wraps nothing.
    KWByteBuffer(unsigned char* data, std::uint32_t size);
    ~KWByteBuffer();

    KWByteBuffer(const KWByteBuffer&) = delete;
    KWByteBuffer& operator=(const KWByteBuffer&) = delete;

    // Owned blocks only: a fresh zero-filled block (none if it cannot be allocated), both
    // positions 0, the contents lost.
    void resize(std::uint32_t size);
    // Owned blocks only: a zero-filled block of the given size that keeps what fits of the
    // old contents; positions are clamped to it. Nothing changes if it cannot be allocated.
    void resizeAndKeep(std::uint32_t size);
    // Releases an owned block and wraps the caller's.
    void setBuffer(unsigned char* data, std::uint32_t size);
    // Hands the block to the caller and leaves an empty owned buffer.
    [[nodiscard]] unsigned char* releaseBuffer();
    // Stands for writing a block's first size bytes without copying them: an owned buffer
    // gives up its block for this one (from array new) and holds exactly those bytes, its
    // read position at 0 and its write position after them. A wrapped block is never
    // replaced; it receives what fits at the write position, as write would.
    void adoptBuffer(std::unique_ptr<unsigned char[]> block, std::uint32_t size);
    unsigned char* getBuffer() const { return storage; }
    std::uint32_t getSize() const { return storageSize; }

    std::uint32_t getRemaining() const { return storageSize - readPosition; }
    bool eos() const { return readPosition == storageSize; }
    std::uint32_t getReadPosition() const { return readPosition; }
    std::uint32_t getWritePosition() const { return writePosition; }
    void rewind() { readPosition = writePosition = 0; }
    void forward() { readPosition = writePosition = storageSize; }
    // Each position moves back by n, stopping at 0.
    void rewind(std::uint32_t n);
    // Both positions advance by n if that many bytes remain to be read, else to the end.
    void forward(std::uint32_t n);
    // Moves the read position past n bytes, or to the end; the write position stays.
    void skip(std::uint32_t n);
    // The byte i places after the read position, 0 beyond the data.
    unsigned char peek(std::uint32_t i) const {
        return i < getRemaining() ? storage[readPosition + i] : 0;
    }

    // Copies what remains of n bytes to dest.
    KWByteBuffer& read(void* dest, std::uint32_t n);
    // dest receives a new zero-filled block of n bytes (the caller deletes it with delete[])
    // and then what remains of n bytes.
    KWByteBuffer& readAndAlloc(void*& dest, std::uint32_t n);
    KWByteBuffer& write(const void* src, std::uint32_t n) { return doWrite(src, n); }
    // Bytes that do not fit (a wrapped block, or growth that failed) are dropped. src may
    // lie inside this buffer's own block.
    KWByteBuffer& doWrite(const void* src, std::uint32_t n);

    // Single bytes are the codec's path, so they stay inline and cheap.
    KWByteBuffer& operator<<(unsigned char value) {
        if (writePosition < storageSize) {
            storage[writePosition++] = value;
            return *this;
        }
        return writeByteGrowing(value);
    }
    KWByteBuffer& operator<<(signed char value) {
        return *this << static_cast<unsigned char>(value);
    }
    KWByteBuffer& operator<<(bool value) {
        return *this << static_cast<unsigned char>(value ? 1 : 0);
    }
    KWByteBuffer& operator<<(std::int16_t value);
    KWByteBuffer& operator<<(std::uint16_t value);
    KWByteBuffer& operator<<(std::int32_t value);
    KWByteBuffer& operator<<(std::uint32_t value);
    KWByteBuffer& operator<<(const KWString& value);
    KWByteBuffer& operator<<(const KWByteBuffer& value);

    // At the end of the data a single byte leaves its target unchanged, and wider values
    // take 0 for every missing byte.
    KWByteBuffer& operator>>(unsigned char& value) {
        if (readPosition < storageSize) {
            value = storage[readPosition++];
        }
        return *this;
    }
    KWByteBuffer& operator>>(signed char& value);
    KWByteBuffer& operator>>(bool& value);
    KWByteBuffer& operator>>(std::int16_t& value);
    KWByteBuffer& operator>>(std::uint16_t& value);
    KWByteBuffer& operator>>(std::int32_t& value);
    KWByteBuffer& operator>>(std::uint32_t& value);
    // A record longer than what remains gives the empty string and consumes only its length.
    // The string ends at the record's first 0 byte.
    KWByteBuffer& operator>>(KWString& value);
    // A record longer than what remains empties the target and consumes only its length.
    // An owned target holds exactly the record's bytes afterwards, with its write position
    // at its end; a wrapped target receives what fits of them in its block.
    KWByteBuffer& operator>>(KWByteBuffer& value);

    // This buffer receives the text form of all of the source's bytes: four characters per
    // three bytes, and two or three characters for a final one or two bytes.
    void uuEncode(KWByteBuffer& source);
    // This buffer receives the bytes of the source's text: three per four characters, and
    // two, one or none for a final group of three, two or one characters. Characters outside
    // the alphabet count as 255 and spill into their neighbours' bits.
    void uuDecode(KWByteBuffer& source);
    // 0-9, A-Z, @, a-z, # for the values 0 to 63; 0 above.
    unsigned char getUUCode(unsigned char value) const;
    // The value of a character of the text alphabet, 255 for any other.
    unsigned char getUUDecode(unsigned char ch) const;

private:
    void releaseStorage();
    // The single-byte write that may have to grow the block, kept out of line.
    KWByteBuffer& writeByteGrowing(unsigned char value);
    // resizeAndKeep that hands back the old block for the caller to release (null when
    // nothing changed).
    [[nodiscard]] unsigned char* replaceKeeping(std::uint32_t size);
    std::uint32_t readLittleEndian(unsigned width);
    void writeLittleEndian(std::uint32_t value, unsigned width);
    // Reads a record's 32-bit length; false (having consumed it) if the record is longer
    // than what remains.
    bool readRecordLength(std::uint32_t& length);

    unsigned char* storage = nullptr;
    std::uint32_t storageSize = 0;
    std::uint32_t readPosition = 0;
    std::uint32_t writePosition = 0;
    bool externalStorage = false;
};
