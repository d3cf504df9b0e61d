#include "foundation/XCodecLZW.h"

#include "foundation/KWByteBuffer.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

namespace {

// Each width holds a multiple of 8 codes of a cycle (256, 512, 1024 and 2048), and 8 codes
// of w bits fill exactly w bytes: the stream is a row of byte-aligned groups of 8 codes of
// one width each, which both sides pack and unpack whole.
constexpr unsigned groupLength = 8;
// A group is packed and unpacked through 16 bytes, at most 7 past its last one.
constexpr std::size_t groupSlack = 16;

// An entry's string is at most its code - 254 bytes long (entry 256 holds two), so no
// string that the decoder writes is longer than this.
constexpr std::size_t longestString = 4096;
// Strings are copied 16 bytes at a time, so a copy may write this many bytes past its end
// and read as many past the end of its source.
constexpr std::size_t copyChunk = 16;
// The most that the strings of one group write.
constexpr std::size_t groupOutput = groupLength * longestString + copyChunk;

// The children of the literals sit at code * 256 + byte: most lookups on random data and the
// first of every string are there, each found with one look. The children of the other codes
// are hashed into a table that a cycle's codes fill to an eighth at most, small enough for the
// second-level cache: both take 192 KiB where a direct table of all codes takes 2 MiB
// (XCodecLZW::literalSlots).
constexpr unsigned hashBits = 15;
constexpr std::uint32_t hashMask = (1u << hashBits) - 1;

// A code is written with the width of the code that the encoder assigns along with it: 9 bits
// while it assigns 256 to 511, up to 12 bits for 2048 to 4095.
unsigned widthOf(std::uint32_t assignedCode) {
    return static_cast<unsigned>(std::bit_width(assignedCode));
}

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

using Group = std::uint32_t[groupLength];

// Packs a group into width bytes, most significant bit first, through two 64-bit words that
// hold four codes each: a group is 72 to 96 bits long.
void packGroup(unsigned char* to, const Group& codes, unsigned width) {
    const unsigned half = 4 * width;
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    for (unsigned i = 0; i < groupLength / 2; ++i) {
        high = high << width | codes[i];
        low = low << width | codes[groupLength / 2 + i];
    }
    storeBigEndian(to, high << (64 - half) | low >> (2 * half - 64));
    storeBigEndian(to + 8, low << (128 - 2 * half));
}

void unpackGroup(const unsigned char* from, unsigned width, Group& codes) {
    const unsigned half = 4 * width;
    const std::uint64_t first = loadBigEndian(from);
    const std::uint64_t second = loadBigEndian(from + 8);
    const std::uint64_t high = first >> (64 - half);
    const std::uint64_t low = (first << half | second >> (64 - half)) >> (64 - half);
    const std::uint64_t mask = (std::uint64_t{1} << width) - 1;
    for (unsigned i = 0; i < groupLength / 2; ++i) {
        const unsigned shift = (groupLength / 2 - 1 - i) * width;
        codes[i] = static_cast<std::uint32_t>(high >> shift & mask);
        codes[groupLength / 2 + i] = static_cast<std::uint32_t>(low >> shift & mask);
    }
}

// Copies 16 bytes through a register, so the two ranges may overlap.
void copyChunkOf(unsigned char* to, const unsigned char* from) {
    unsigned char chunk[copyChunk];
    std::memcpy(chunk, from, copyChunk);
    std::memcpy(to, chunk, copyChunk);
}

// Reads the stream a group at a time; the bits after the last whole code are padding, or a
// code cut off.
class GroupReader {
public:
    GroupReader(const unsigned char* input, std::size_t size)
        : begin(input), next(input), end(input + size) {}

    // Reads the next group of codes of the width and returns how many of them are whole: all
    // of them but at the end of the stream.
    unsigned readCodeLR(unsigned width, Group& codes) {
        groupStart = next;
        const auto remaining = static_cast<std::size_t>(end - next);
        if (remaining >= groupSlack) {
            unpackGroup(next, width, codes);
            next += width;
            return groupLength;
        }
        // The last bytes, with zeros after them to unpack a group from.
        unsigned char last[groupSlack] = {};
        if (remaining != 0) {
            std::memcpy(last, next, remaining);
        }
        unpackGroup(last, width, codes);
        next += std::min<std::size_t>(remaining, width);
        return static_cast<unsigned>(std::min<std::size_t>(groupLength, remaining * 8 / width));
    }

    // The bytes that reading the codes before the last group and count codes of it one at a
    // time would have taken.
    std::size_t getConsumed(unsigned count, unsigned width) const {
        return static_cast<std::size_t>(groupStart - begin) + (count * width + 7) / 8;
    }

private:
    const unsigned char* const begin;
    const unsigned char* next;
    const unsigned char* const end;
    const unsigned char* groupStart = nullptr;
};

} // namespace

XCodecLZW::XCodecLZW() = default;

XCodecLZW::~XCodecLZW() = default;

bool XCodecLZW::encode(KWByteBuffer& source, KWByteBuffer& target) {
    return encoder.encode(source, target);
}

void XCodecLZW::decode(KWByteBuffer& source, KWByteBuffer& target) {
    decoder.decode(source, target);
}

// The time per code goes to the branch that ends a match, which no predictor foresees, and to
// the chain of dependent lookups before it; so a lookup's address waits only for the code, and
// the check of a hashed child's key lies off that chain. A direct table of every code, in either
// order, a multiplicative hash of the whole key, and choosing the kind of slot without a branch
// were each measured, and were slower or larger.
class XCodecLZW::Encoder::Tree {
public:
    // Where the child of (code, byte) is or would go in the table, and its code, 0 if none.
    struct Found {
        std::uint32_t slot;
        std::uint32_t child;
    };

    explicit Tree(Encoder& encoder)
        : children(encoder.children.get()), nodes(encoder.dictionary.get()) {}
    // Leaves the table of children all 0 for the next call.
    ~Tree() { clearChildren(); }

    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;

    // findNode for a literal, whose children are found directly.
    Found findLiteralChild(std::uint32_t literal, std::uint32_t byte) const {
        const std::uint32_t slot = literal << 8 | byte;
        return {slot, children[slot]};
    }

    // findNode for a code of a string of two bytes or more, whose children are hashed.
    Found findStringChild(std::uint32_t code, std::uint32_t byte) const {
        const std::uint32_t key = code << 8 | byte;
        for (std::uint32_t hashed = hashOf(code, byte);; hashed = (hashed + 1) & hashMask) {
            const std::uint32_t child = children[literalSlots + hashed];
            if (child == 0 || nodes[child].key == key) {
                return {literalSlots + hashed, child};
            }
        }
    }

    // Gives the child to the free slot that findNode found; true when the code just written
    // completes a group.
    bool addNode(Found free, std::uint32_t parent, std::uint32_t byte) {
        children[free.slot] = static_cast<std::uint16_t>(nextCode);
        nodes[nextCode] = XEncodeDictionaryValue{parent << 8 | byte, free.slot};
        ++nextCode;
        return nextCode % groupLength == 0;
    }

    // Writes the group just completed, then resets a full dictionary; returns the stream's end.
    unsigned char* writeCodeLR(unsigned char* to) {
        const std::uint32_t first = nextCode - groupLength;
        to = writeGroup(to, first, groupLength);
        if (idDictionaryFull()) {
            initDictionary_2_Encode();
        }
        return to;
    }

    // Writes the codes of the unfinished group and the last code; returns the stream's end.
    unsigned char* completeEncodingLR(unsigned char* to, std::uint32_t last) {
        const std::uint32_t first = nextCode - nextCode % groupLength;
        const std::uint32_t count = nextCode - first;
        nodes[nextCode].key = last << 8;
        return writeGroup(to, first, count + 1);
    }

private:
    // Codes times an odd number stay apart for one byte; the byte's own hash, ready before the
    // code is, spreads the bytes.
    static std::uint32_t hashOf(std::uint32_t code, std::uint32_t byte) {
        return (code * 9 ^ (byte * 0x9E3779B1u) >> (32 - hashBits)) & hashMask;
    }

    bool idDictionaryFull() const { return nextCode == dictionarySize; }

    void initDictionary_2_Encode() {
        clearChildren();
        nextCode = literalCount;
    }

    // The code written when a code is assigned is its parent, so a group's codes are the
    // parents of the codes from first on; the bits after count of them are 0.
    unsigned char* writeGroup(unsigned char* to, std::uint32_t first, std::uint32_t count) {
        Group codes = {};
        for (std::uint32_t i = 0; i < count; ++i) {
            codes[i] = nodes[first + i].key >> 8;
        }
        const unsigned width = widthOf(first);
        packGroup(to, codes, width);
        return to + (count * width + 7) / 8;
    }

    // Clears the slots of this cycle's codes only: a few thousand stores instead of the table.
    void clearChildren() {
        for (std::uint32_t code = literalCount; code < nextCode; ++code) {
            children[nodes[code].slot] = 0;
        }
    }

    std::uint16_t* const children;
    XEncodeDictionaryValue* const nodes;
    std::uint32_t nextCode = literalCount;
};

bool XCodecLZW::Encoder::allocateDictionary() {
    children.reset(new (std::nothrow) std::uint16_t[literalSlots + hashMask + 1]());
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
    const std::uint32_t size = source.getRemaining();
    // No input byte makes more than one code of at most 12 bits.
    const std::size_t longestStream = std::size_t{size} * codeBits / 8 + 1;
    std::unique_ptr<unsigned char[]> stream(
        new (std::nothrow) unsigned char[longestStream + groupSlack]);
    if (!stream) {
        return false;
    }
    const std::size_t length = encodeInput(source.getBuffer(), size, stream.get());
    source.skip(size);
    if (length > UINT32_MAX) {
        return false;
    }
    target.adoptBuffer(std::move(stream), static_cast<std::uint32_t>(length));
    return true;
}

std::size_t XCodecLZW::Encoder::encodeInput(const unsigned char* input, std::size_t size,
                                            unsigned char* stream) {
    Tree tree(*this);
    unsigned char* to = stream;
    const unsigned char* const end = input + size;
    // Every string starts with a literal, so the kind of each lookup is known from where the
    // loop is, and no branch has to choose it.
    std::uint32_t current = *input++;
    while (input != end) {
        std::uint32_t byte = *input++;
        Tree::Found found = tree.findLiteralChild(current, byte);
        while (found.child != 0) {
            current = found.child;
            if (input == end) {
                return static_cast<std::size_t>(tree.completeEncodingLR(to, current) - stream);
            }
            byte = *input++;
            found = tree.findStringChild(current, byte);
        }
        if (tree.addNode(found, current, byte)) {
            to = tree.writeCodeLR(to);
        }
        current = byte;
    }
    return static_cast<std::size_t>(tree.completeEncodingLR(to, current) - stream);
}

class XCodecLZW::Decoder::Output {
public:
    explicit Output(XDecodeDictionaryValue* dictionary) : entries(dictionary) {}

    unsigned char* getBytes() const { return block.get(); }

    // A block with room for size bytes of output, keeping the first kept bytes; false if it
    // cannot be had.
    bool reserve(std::size_t size, std::size_t kept) {
        size = std::min(size, largestRoom);
        std::unique_ptr<unsigned char[]> larger(
            new (std::nothrow) unsigned char[size + literalCount + copyChunk]);
        if (!larger) {
            return false;
        }
        if (kept != 0) {
            std::memcpy(larger.get(), block.get(), kept);
        }
        // Every literal is a string of one byte in the row behind the room.
        for (std::uint32_t code = 0; code <= maxLiteral; ++code) {
            larger[size + code] = static_cast<unsigned char>(code);
            entries[code] = XDecodeDictionaryValue{static_cast<std::uint32_t>(size) + code, 1};
        }
        block = std::move(larger);
        room = size;
        return true;
    }

    // Room for the strings of a group at the position; false if the block cannot grow.
    bool makeRoom(std::size_t position) {
        if (room - position >= groupOutput) {
            return true;
        }
        return position + groupOutput <= largestRoom &&
               reserve(std::max(2 * room, position + groupOutput), position);
    }

    // Hands the first length bytes to the target.
    void completeOutput(KWByteBuffer& target, std::size_t length) {
        target.adoptBuffer(std::move(block), static_cast<std::uint32_t>(length));
    }

private:
    // Entries address the literals with 32 bits, and a buffer holds no more.
    static constexpr std::size_t largestRoom = UINT32_MAX - literalCount;

    std::unique_ptr<unsigned char[]> block;
    std::size_t room = 0;
    XDecodeDictionaryValue* const entries;
};

void XCodecLZW::Decoder::decode(KWByteBuffer& source, KWByteBuffer& target) {
    source.rewind();
    target.resize(0);
    if (!dictionary) {
        dictionary.reset(new (std::nothrow) XDecodeDictionaryValue[dictionarySize]);
        if (!dictionary) {
            return;
        }
    }
    Output output(dictionary.get());
    // Text expands to two or three times its stream; larger outputs grow the block.
    if (!output.reserve(4 * std::size_t{source.getSize()} + groupOutput, 0)) {
        return;
    }
    const std::size_t length = decodeStream(source, output);
    output.completeOutput(target, length);
}

std::size_t XCodecLZW::Decoder::decodeStream(KWByteBuffer& source, Output& output) {
    GroupReader reader(source.getBuffer(), source.getSize());
    // The state of the loop lives in locals: the output's bytes could alias any member.
    XDecodeDictionaryValue* const entries = dictionary.get();
    std::size_t position = 0;
    XDecodeDictionaryValue previous;
    Group codes;
    unsigned width = 0;
    unsigned taken = 0;
    for (std::uint32_t index = 0;; index = (index + groupLength) % cycleLength) {
        width = widthOf(literalCount + index);
        const unsigned count = reader.readCodeLR(width, codes);
        if (count == 0 || !output.makeRoom(position)) {
            taken = count == 0 ? 0 : 1;
            break;
        }
        unsigned char* const bytes = output.getBytes();
        unsigned handled = 0;
        if (index == 0) {
            // A cycle starts with a literal, for which no entry is made.
            if (codes[0] > maxLiteral) {
                taken = 1;
                break;
            }
            bytes[position] = static_cast<unsigned char>(codes[0]);
            previous = XDecodeDictionaryValue{static_cast<std::uint32_t>(position), 1};
            ++position;
            handled = 1;
        }
        for (; handled < count; ++handled) {
            // The decoder's next code is one behind the code that the encoder assigned.
            const std::uint32_t nextCode = maxLiteral + index + handled;
            const std::uint32_t code = codes[handled];
            if (code > nextCode) {
                break;
            }
            // addString comes first: the code one step ahead is the previous string plus its
            // own first byte, this very entry. The cycle's last code makes entry 4094, which
            // no later code can name.
            entries[nextCode] = XDecodeDictionaryValue{previous.start, previous.length + 1};
            const XDecodeDictionaryValue string = entries[code];
            unsigned char* const to = bytes + position;
            const unsigned char* const from = bytes + string.start;
            std::size_t i = 0;
            do {
                copyChunkOf(to + i, from + i);
                i += copyChunk;
            } while (i < string.length);
            if (code == nextCode) {
                // Its last byte lies where the copy writes its first, and was read before.
                to[string.length - 1] = to[0];
            }
            previous = XDecodeDictionaryValue{static_cast<std::uint32_t>(position), string.length};
            position += string.length;
        }
        if (handled < count || count < groupLength) {
            taken = handled < count ? handled + 1 : count;
            break;
        }
    }
    source.skip(static_cast<std::uint32_t>(reader.getConsumed(taken, width)));
    return position;
}
