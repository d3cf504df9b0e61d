#include "foundation/XCodecLZW.h"

#include "foundation/KWByteBuffer.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

namespace {

// The decoder adds each entry one code after the encoder and skips the cycle's last two
// entries, which no stream can need, so it resets at 4094 where the encoder does at 4096.
constexpr std::uint32_t decoderResetCode = 4094;

// An entry's string is at most its code - 254 bytes long (entry 256 holds two), so no
// string that the decoder writes is longer than this.
constexpr std::size_t longestString = 4096;

// Strings are copied 16 bytes at a time, so a copy may write this many bytes past its end
// and read as many past the end of its source.
constexpr std::size_t copyChunk = 16;

// The room the encoder's writer needs past the last whole byte: it stores 8 bytes at a time.
constexpr std::size_t writerSlack = 8;

std::uint64_t toBigEndian(std::uint64_t value) {
    if constexpr (std::endian::native == std::endian::little) {
        return __builtin_bswap64(value);
    }
    return value;
}

void storeBigEndian(unsigned char* to, std::uint64_t value) {
    value = toBigEndian(value);
    std::memcpy(to, &value, sizeof value);
}

std::uint64_t loadBigEndian(const unsigned char* from) {
    std::uint64_t value = 0;
    std::memcpy(&value, from, sizeof value);
    return toBigEndian(value);
}

// Copies 16 bytes through a register, so the two ranges may overlap.
void copyChunkOf(unsigned char* to, const unsigned char* from) {
    unsigned char chunk[copyChunk];
    std::memcpy(chunk, from, copyChunk);
    std::memcpy(to, chunk, copyChunk);
}

// Hands the bytes to the target, which ends as single-byte writes of them would have left it.
void writeToTarget(const unsigned char* bytes, std::size_t length, KWByteBuffer& target) {
    if (length == 0) {
        return;
    }
    // An owned target grows from empty to 2, 6, 14, ... bytes under single-byte writes; it
    // gets the block of the last of these sizes at once.
    std::uint64_t grownSize = 0;
    while (grownSize < length) {
        grownSize = (grownSize + 1) * 2;
    }
    if (grownSize <= UINT32_MAX) {
        target.resize(static_cast<std::uint32_t>(grownSize));
    }
    if (target.getSize() == grownSize) {
        target.write(bytes, static_cast<std::uint32_t>(length));
        return;
    }
    // A wrapped target keeps what fits, a failed allocation is retried as the writes go.
    for (std::size_t i = 0; i < length; ++i) {
        target << bytes[i];
    }
}

} // namespace

bool XCodecLZW::WorkBlock::reserve(std::size_t size, std::size_t kept) {
    if (size <= capacity) {
        return true;
    }
    std::unique_ptr<unsigned char[]> larger(new (std::nothrow) unsigned char[size]);
    if (!larger) {
        return false;
    }
    if (kept != 0) {
        std::memcpy(larger.get(), bytes.get(), kept);
    }
    bytes = std::move(larger);
    capacity = size;
    return true;
}

// Codes gather left-aligned in a 64-bit register, and all of it is stored after every code:
// no branch on how many bytes are whole, and the next store overwrites the ones that are not.
class XCodecLZW::CodeWriter {
public:
    // The output needs room for the stream and writerSlack bytes more.
    explicit CodeWriter(unsigned char* output) : begin(output), next(output) {}

    // A code of up to 12 bits and at most 7 waiting bits make one or two whole bytes.
    void writeCodeLR(std::uint32_t code, unsigned width) {
        bitCount += width;
        bits |= std::uint64_t{code} << (64 - bitCount);
        storeBigEndian(next, bits);
        const unsigned wholeBits = bitCount & ~7u;
        next += wholeBits / 8;
        bits <<= wholeBits;
        bitCount -= wholeBits;
    }

    // The last byte is already stored with its 0 padding; returns the stream's length.
    std::size_t completeEncodingLR() const {
        return static_cast<std::size_t>(next - begin) + (bitCount != 0 ? 1 : 0);
    }

private:
    unsigned char* const begin;
    unsigned char* next;
    std::uint64_t bits = 0;
    unsigned bitCount = 0;
};

// Bits gather left-aligned in a 64-bit register, refilled 8 bytes at a time while that many
// remain. Bits below the count are the start of the next byte, read again at the next refill.
class XCodecLZW::CodeReader {
public:
    CodeReader(const unsigned char* input, std::size_t size)
        : begin(input), next(input), end(input + size) {}

    // Whether a whole code of the width is left; the bits after the last whole code are
    // padding, or a code cut off.
    bool hasCode(unsigned width) const {
        return bitCount + 8 * static_cast<std::uint64_t>(end - next) >= width;
    }

    // Call only when hasCode(width).
    std::uint32_t readCodeLR(unsigned width) {
        if (bitCount < width) {
            refill();
        }
        const auto code = static_cast<std::uint32_t>(bits >> (64 - width));
        bits <<= width;
        bitCount -= width;
        return code;
    }

    // The bytes that reading the codes so far byte by byte would have taken.
    std::size_t getConsumed() const {
        const std::size_t bitsRead = 8 * static_cast<std::size_t>(next - begin) - bitCount;
        return (bitsRead + 7) / 8;
    }

private:
    void refill() {
        if (end - next >= 8) {
            bits |= loadBigEndian(next) >> bitCount;
            const unsigned taken = (63 - bitCount) / 8;
            next += taken;
            bitCount += 8 * taken;
            return;
        }
        for (; bitCount <= 56 && next != end; ++next, bitCount += 8) {
            bits |= std::uint64_t{*next} << (56 - bitCount);
        }
    }

    const unsigned char* const begin;
    const unsigned char* next;
    const unsigned char* const end;
    std::uint64_t bits = 0;
    unsigned bitCount = 0;
};

XCodecLZW::XCodecLZW() = default;

XCodecLZW::~XCodecLZW() = default;

bool XCodecLZW::encode(KWByteBuffer& source, KWByteBuffer& target) {
    return encoder.encode(source, target);
}

void XCodecLZW::decode(KWByteBuffer& source, KWByteBuffer& target) {
    decoder.decode(source, target);
}

// A direct table and one lookup per byte: the time per code goes to the branch that ends the
// match, which no predictor foresees, and to the chain of dependent lookups before it. Tables
// small enough for the first-level cache (hashed, or a cache of recent lookups in front of
// this one), a first-child shortcut, a branch-free loop and extending a match over an earlier
// copy of its string were each measured, and none was faster.
class XCodecLZW::Encoder::Tree {
public:
    explicit Tree(Encoder& encoder)
        : children(encoder.children.get()), nodes(encoder.dictionary.get()) {}
    // Leaves the table of children all 0 for the next call.
    ~Tree() { clearChildren(); }

    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;

    unsigned getCodeWidth() const { return codeWidth; }
    bool idDictionaryFull() const { return nextCode == dictionarySize; }

    // The child of code whose suffix is byte, or 0 if there is none.
    std::uint32_t findNode(std::uint32_t code, std::uint32_t byte) const {
        return children[slotOf(code, byte)];
    }

    void addNode(std::uint32_t parent, std::uint32_t byte) {
        children[slotOf(parent, byte)] = static_cast<std::uint16_t>(nextCode);
        nodes[nextCode] = XEncodeDictionaryValue{static_cast<std::uint16_t>(parent),
                                                 static_cast<std::uint8_t>(byte)};
        ++nextCode;
        if (nextCode == 1u << codeWidth) {
            ++codeWidth;
        }
    }

    void initDictionary_2_Encode() {
        clearChildren();
        nextCode = literalCount;
        codeWidth = initialCodeWidth;
    }

private:
    // A row per byte: the byte is read ahead of the lookup, so the address waits only for the
    // code, one add away; and the few codes that follow a common byte share cache lines.
    static std::uint32_t slotOf(std::uint32_t code, std::uint32_t byte) {
        return byte << codeBits | code;
    }

    // Clears the slots of this cycle's codes only: a few thousand stores instead of 2 MiB.
    void clearChildren() {
        for (std::uint32_t code = literalCount; code < nextCode; ++code) {
            children[slotOf(nodes[code].parent, nodes[code].suffix)] = 0;
        }
    }

    std::uint16_t* const children;
    XEncodeDictionaryValue* const nodes;
    std::uint32_t nextCode = literalCount;
    unsigned codeWidth = initialCodeWidth;
};

bool XCodecLZW::Encoder::allocateDictionary() {
    children.reset(new (std::nothrow) std::uint16_t[dictionarySize * literalCount]());
    dictionary.reset(new (std::nothrow) XEncodeDictionaryValue[dictionarySize]);
    if (!children || !dictionary) {
        children.reset();
        return false;
    }
    return true;
}

bool XCodecLZW::Encoder::encode(KWByteBuffer& source, KWByteBuffer& target) {
    source.rewind();
    target.resize(0);
    if (!children && !allocateDictionary()) {
        return false;
    }
    if (source.eos()) {
        return true;
    }
    // No input byte makes more than one code of at most 12 bits.
    const std::size_t longestStream = std::size_t{source.getRemaining()} * 3 / 2 + 2;
    if (!stream.reserve(longestStream + writerSlack, 0)) {
        return false;
    }
    const std::size_t length = encodeInput(source);
    writeToTarget(stream.bytes.get(), length, target);
    return true;
}

std::size_t XCodecLZW::Encoder::encodeInput(KWByteBuffer& source) {
    Tree tree(*this);
    CodeWriter writer(stream.bytes.get());
    // The input is read in place from the source's block.
    const unsigned char* input = source.getBuffer();
    const unsigned char* const end = input + source.getRemaining();
    source.skip(source.getRemaining());
    std::uint32_t current = *input++;
    for (; input != end; ++input) {
        const std::uint32_t byte = *input;
        const std::uint32_t child = tree.findNode(current, byte);
        if (child != 0) {
            current = child;
            continue;
        }
        writer.writeCodeLR(current, tree.getCodeWidth());
        tree.addNode(current, byte);
        if (tree.idDictionaryFull()) {
            tree.initDictionary_2_Encode();
        }
        current = byte;
    }
    writer.writeCodeLR(current, tree.getCodeWidth());
    return writer.completeEncodingLR();
}

// Copies the string to the position and returns the position after it. A chunk may read
// bytes that an earlier chunk of this copy wrote: they are the string's own, since every
// string ends before the position.
std::size_t XCodecLZW::Decoder::copyString(unsigned char* bytes, std::size_t position,
                                           XDecodeDictionaryValue string) {
    unsigned char* const to = bytes + position;
    const unsigned char* const from = bytes + string.start;
    for (std::size_t i = 0; i < string.length; i += copyChunk) {
        copyChunkOf(to + i, from + i);
    }
    return position + string.length;
}

bool XCodecLZW::Decoder::makeRoom(std::size_t position) {
    if (output.capacity - position >= longestString + copyChunk) {
        return true;
    }
    // Nothing past what a byte buffer holds can be kept.
    return position - literalCount < UINT32_MAX &&
           output.reserve(std::max(2 * output.capacity, position + longestString + copyChunk),
                          position);
}

bool XCodecLZW::Decoder::allocateDictionary() {
    if (!dictionary) {
        dictionary.reset(new (std::nothrow) XDecodeDictionaryValue[dictionarySize]);
        if (!dictionary) {
            return false;
        }
    }
    // Every literal is a string of one byte in the row in front of the output.
    for (std::uint32_t code = 0; code <= maxLiteral; ++code) {
        dictionary[code] = XDecodeDictionaryValue{code, 1};
    }
    return true;
}

void XCodecLZW::Decoder::decode(KWByteBuffer& source, KWByteBuffer& target) {
    source.rewind();
    target.resize(0);
    if (!allocateDictionary()) {
        return;
    }
    // Text expands to two or three times its stream; larger outputs grow the block.
    const std::size_t expected = 4 * std::size_t{source.getSize()};
    if (!output.reserve(literalCount + expected + longestString + copyChunk, 0)) {
        return;
    }
    for (std::uint32_t code = 0; code <= maxLiteral; ++code) {
        output.bytes[code] = static_cast<unsigned char>(code);
    }
    const std::size_t length = decodeStream(source);
    writeToTarget(output.bytes.get() + literalCount, length, target);
}

std::size_t XCodecLZW::Decoder::decodeStream(KWByteBuffer& source) {
    CodeReader reader(source.getBuffer(), source.getSize());
    // The state of the loop lives in locals: the output's bytes could alias any member.
    XDecodeDictionaryValue* const entries = dictionary.get();
    std::size_t position = literalCount;
    XDecodeDictionaryValue previous;
    std::uint32_t nextCode = literalCount;
    unsigned codeWidth = initialCodeWidth;
    bool startingCycle = true;
    while (reader.hasCode(codeWidth)) {
        const std::uint32_t code = reader.readCodeLR(codeWidth);
        // A cycle starts with a literal, and no code is more than one step ahead.
        const std::uint32_t highest = startingCycle ? maxLiteral : nextCode;
        if (code > highest || !makeRoom(position)) {
            break;
        }
        unsigned char* const bytes = output.bytes.get();
        const XDecodeDictionaryValue current{static_cast<std::uint32_t>(position),
                                             code < nextCode ? entries[code].length
                                                             : previous.length + 1};
        if (code < nextCode) {
            position = copyString(bytes, position, entries[code]);
        } else {
            // The code the encoder made one step ahead: the previous string plus its first byte.
            position = copyString(bytes, position, previous);
            bytes[position++] = bytes[previous.start];
        }
        if (startingCycle) {
            startingCycle = false;
        } else if (nextCode == decoderResetCode) {
            // initDictionary_2_Decode: back to the literals, the next code starts the cycle.
            nextCode = literalCount;
            codeWidth = initialCodeWidth;
            startingCycle = true;
        } else {
            // addString: the previous string plus the current one's first byte lies where the
            // previous string does, one byte longer.
            entries[nextCode] = XDecodeDictionaryValue{previous.start, previous.length + 1};
            ++nextCode;
            if (nextCode + 1 == 1u << codeWidth) {
                ++codeWidth;
            }
        }
        previous = current;
    }
    source.skip(static_cast<std::uint32_t>(reader.getConsumed()));
    return position - literalCount;
}
