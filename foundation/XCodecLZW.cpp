#include "foundation/XCodecLZW.h"

#include "foundation/KWByteBuffer.h"

#include <algorithm>
#include <new>

namespace {

// The decoder adds each entry one code after the encoder and skips the cycle's last two
// entries, which no stream can need, so it resets at 4094 where the encoder does at 4096.
constexpr std::uint32_t decoderResetCode = 4094;

// An entry's string is at most its code - 254 bytes long (entry 256 holds two), so no
// string that the decoder writes is longer than this.
constexpr unsigned longestString = 4096;

std::uint32_t readInput(KWByteBuffer& source) {
    unsigned char byte = 0;
    source >> byte;
    return byte;
}

void writeOutput(std::uint32_t byte, KWByteBuffer& target) {
    target << static_cast<unsigned char>(byte);
}

} // namespace

// Codes gather left-aligned in a 64-bit register; the whole bytes among them go to a batch
// after every code, with no branch on how many there are, and full batches to the output.
class XCodecLZW::CodeWriter {
public:
    explicit CodeWriter(std::vector<unsigned char>& output) : target(output) {}

    // A code of up to 12 bits and at most 7 waiting bits make one or two whole bytes.
    void writeCodeLR(std::uint32_t code, unsigned width) {
        outBitCount += width;
        outBits |= std::uint64_t{code} << (64 - outBitCount);
        batch[batchLength] = static_cast<unsigned char>(outBits >> 56);
        batch[batchLength + 1] = static_cast<unsigned char>(outBits >> 48);
        const unsigned wholeBits = outBitCount & ~7u;
        batchLength += wholeBits / 8;
        outBits <<= wholeBits;
        outBitCount -= wholeBits;
        if (batchLength >= batchSize) {
            writeBatch();
        }
    }

    // Completes the last byte with 0 bits.
    void completeEncodingLR() {
        if (outBitCount != 0) {
            batch[batchLength++] = static_cast<unsigned char>(outBits >> 56);
        }
        writeBatch();
        outBits = 0;
        outBitCount = 0;
    }

private:
    static constexpr unsigned batchSize = 256;

    void writeBatch() {
        target.insert(target.end(), batch, batch + batchLength);
        batchLength = 0;
    }

    std::vector<unsigned char>& target;
    std::uint64_t outBits = 0;
    unsigned outBitCount = 0;
    unsigned batchLength = 0;
    // Room for the two bytes that a code may add to a batch that is not yet full.
    unsigned char batch[batchSize + 2] = {};
};

class XCodecLZW::CodeReader {
public:
    explicit CodeReader(KWByteBuffer& input) : source(input) {}

    // Whether a whole code of the width is left; the bits after the last whole code are
    // padding, or a code cut off.
    bool hasCode(unsigned width) const {
        return inBitCount + 8 * std::uint64_t{source.getRemaining()} >= width;
    }

    // Call only when hasCode(width).
    std::uint32_t readCodeLR(unsigned width) {
        while (inBitCount < width) {
            inBits = inBits << 8 | readInput(source);
            inBitCount += 8;
        }
        inBitCount -= width;
        const std::uint32_t code = inBits >> inBitCount;
        inBits &= (1u << inBitCount) - 1;
        return code;
    }

private:
    KWByteBuffer& source;
    std::uint32_t inBits = 0;
    unsigned inBitCount = 0;
};

XCodecLZW::XCodecLZW() = default;

XCodecLZW::~XCodecLZW() = default;

bool XCodecLZW::encode(KWByteBuffer& source, KWByteBuffer& target) {
    return encoder.encode(source, target);
}

void XCodecLZW::decode(KWByteBuffer& source, KWByteBuffer& target) {
    decoder.decode(source, target);
}

class XCodecLZW::Encoder::Tree {
public:
    explicit Tree(Encoder& encoder)
        : nodes(encoder.dictionary.get()), literalChildren(encoder.literalChildren.get()),
          shortcuts(encoder.shortcuts.get()) {
        initDictionary_1_Encode();
    }

    unsigned getCodeWidth() const { return codeWidth; }
    bool idDictionaryFull() const { return nextCode == dictionarySize; }

    // Whether code is, in the current cycle, the child of parent with suffix byte. Codes from
    // nextCode on still hold the fields of an earlier cycle. One branch for the caller: which
    // way it goes depends on the data.
    bool isChild(std::uint32_t code, std::uint32_t parent, std::uint32_t byte) const {
        return (code < nextCode) & (nodes[code].parent == parent) & (nodes[code].suffix == byte);
    }

    // The child of a literal whose suffix is byte, or 0 if there is none. A slot whose code
    // fails isChild holds an earlier cycle's child, so resets need not clear the table.
    std::uint32_t findLiteralChild(std::uint32_t literal, std::uint32_t byte) const {
        const std::uint32_t child = literalChildren[literal * literalCount + byte];
        return isChild(child, literal, byte) ? child : 0;
    }

    // The child of a node above the literals whose suffix is byte, or 0 if there is none.
    std::uint32_t findNode(std::uint32_t parent, std::uint32_t byte) {
        const std::uint32_t key = parent << 8 | byte;
        const std::uint32_t slot = shortcutIndex(key);
        const std::uint32_t shortcut = shortcuts[slot];
        if (shortcut >> codeBits == key) {
            return shortcut & codeMask;
        }
        if (!nodes[parent].shortcutLost) {
            // Every child of the node is at its own slot.
            return 0;
        }
        std::uint32_t child = nodes[parent].firstChild;
        while (child != 0 && nodes[child].suffix != byte) {
            child = nodes[child].nextSibling;
        }
        if (child != 0) {
            setShortcut(slot, key, child);
        }
        return child;
    }

    void addNode(std::uint32_t parent, std::uint32_t byte) {
        const auto code = static_cast<std::uint16_t>(nextCode);
        XEncodeDictionaryValue& parentNode = nodes[parent];
        // A new child goes to the front of its parent's list: the order does not change the
        // stream.
        nodes[code] =
            XEncodeDictionaryValue{static_cast<std::uint8_t>(byte), false,
                                   static_cast<std::uint16_t>(parent), 0, parentNode.firstChild};
        parentNode.firstChild = code;
        if (parent <= maxLiteral) {
            literalChildren[parent * literalCount + byte] = code;
        } else {
            const std::uint32_t key = parent << 8 | byte;
            setShortcut(shortcutIndex(key), key, code);
        }
        ++nextCode;
        if (nextCode == 1u << codeWidth) {
            ++codeWidth;
        }
    }

    void initDictionary_2_Encode() {
        // Only the literals keep their links: addNode sets all of a node's fields anew when
        // it reuses it, and the literals' table is checked with isChild.
        for (std::uint32_t code = 0; code <= maxLiteral; ++code) {
            nodes[code].firstChild = 0;
        }
        std::fill_n(shortcuts, shortcutCount, 0);
        nextCode = literalCount;
        codeWidth = initialCodeWidth;
    }

private:
    void initDictionary_1_Encode() {
        for (std::uint32_t code = 0; code <= maxLiteral; ++code) {
            nodes[code] = XEncodeDictionaryValue{static_cast<std::uint8_t>(code), false,
                                                 XEncodeDictionaryValue::noParent, 0, 0};
        }
        std::fill_n(shortcuts, shortcutCount, 0);
        nextCode = literalCount;
        codeWidth = initialCodeWidth;
    }

    // A slot holds the (parent, byte) key of a child above its code, so that a hit needs no
    // look at the node; 0 is free, since literal 0 is never looked up here. The table is
    // cleared with the dictionary.
    static constexpr unsigned codeBits = 12;
    static constexpr std::uint32_t codeMask = (1u << codeBits) - 1;

    static std::uint32_t shortcutIndex(std::uint32_t key) {
        // Fibonacci hashing spreads the keys of a cycle evenly.
        return key * 0x9E3779B1u >> (32 - shortcutBits);
    }

    // Puts the child at the slot. A node whose child it evicts is marked, so that a miss in
    // the table walks that node's list; an unmarked node has all its children at their slots.
    void setShortcut(std::uint32_t slot, std::uint32_t key, std::uint32_t code) {
        const std::uint32_t evicted = shortcuts[slot];
        // Marking literal 0 with false, for a free slot, changes nothing and spares a branch.
        nodes[evicted >> (codeBits + 8)].shortcutLost |= evicted != 0;
        shortcuts[slot] = key << codeBits | code;
    }

    XEncodeDictionaryValue* const nodes;
    std::uint16_t* const literalChildren;
    std::uint32_t* const shortcuts;
    std::uint32_t nextCode = 0;
    unsigned codeWidth = initialCodeWidth;
};

bool XCodecLZW::Encoder::allocateDictionary() {
    dictionary.reset(new (std::nothrow) XEncodeDictionaryValue[dictionarySize]);
    literalChildren.reset(new (std::nothrow) std::uint16_t[literalCount * literalCount]());
    shortcuts.reset(new (std::nothrow) std::uint32_t[shortcutCount]);
    if (!dictionary || !literalChildren || !shortcuts) {
        dictionary.reset();
        return false;
    }
    return true;
}

bool XCodecLZW::Encoder::encode(KWByteBuffer& source, KWByteBuffer& target) {
    source.rewind();
    target.resize(0);
    if (!dictionary && !allocateDictionary()) {
        return false;
    }
    if (source.eos()) {
        return true;
    }
    stream.clear();
    try {
        encodeInput(source);
    } catch (const std::bad_alloc&) {
        // The stream outgrew the memory.
        return false;
    }
    writeStream(target);
    return true;
}

void XCodecLZW::Encoder::encodeInput(KWByteBuffer& source) {
    Tree tree(*this);
    CodeWriter writer(stream);
    // The input is read in place from the source's block.
    const unsigned char* input = source.getBuffer();
    const unsigned char* const end = input + source.getRemaining();
    source.skip(source.getRemaining());
    std::uint32_t current = *input++;
    while (input != end) {
        // current is a literal: follow the input down the tree as far as the tree goes.
        std::uint32_t byte = *input++;
        std::uint32_t found = tree.findLiteralChild(current, byte);
        while (found != 0 && input != end) {
            current = found;
            byte = *input++;
            found = tree.findNode(current, byte);
        }
        if (found != 0) {
            // The input ends inside a known string.
            current = found;
            break;
        }
        writer.writeCodeLR(current, tree.getCodeWidth());
        tree.addNode(current, byte);
        if (tree.idDictionaryFull()) {
            tree.initDictionary_2_Encode();
        }
        current = byte;
    }
    writer.writeCodeLR(current, tree.getCodeWidth());
    writer.completeEncodingLR();
}

void XCodecLZW::Encoder::writeStream(KWByteBuffer& target) const {
    // An owned target grows from empty to 2, 6, 14, ... bytes under single-byte writes; it
    // gets the block of the last of these sizes at once.
    std::uint64_t grownSize = 0;
    while (grownSize < stream.size()) {
        grownSize = (grownSize + 1) * 2;
    }
    if (grownSize <= UINT32_MAX) {
        target.resize(static_cast<std::uint32_t>(grownSize));
    }
    if (target.getSize() == grownSize) {
        target.write(stream.data(), static_cast<std::uint32_t>(stream.size()));
        return;
    }
    // A wrapped target keeps what fits, a failed allocation is retried as the writes go.
    for (const unsigned char byte : stream) {
        writeOutput(byte, target);
    }
}

void XCodecLZW::Decoder::decode(KWByteBuffer& source, KWByteBuffer& target) {
    source.rewind();
    target.resize(0);
    if (!dictionary) {
        dictionary.reset(new (std::nothrow) XDecodeDictionaryValue[dictionarySize]);
        if (!dictionary) {
            return;
        }
    }
    initDictionary_1_Decode();
    CodeReader reader(source);
    std::uint32_t previous = 0;
    std::uint32_t firstByte = 0;
    if (!startCycle(reader, target, previous, firstByte)) {
        return;
    }
    while (reader.hasCode(codeWidth)) {
        std::uint32_t code = reader.readCodeLR(codeWidth);
        if (code > nextCode) {
            return;
        }
        firstByte = writeString(previous, code, firstByte, target);
        if (nextCode == decoderResetCode) {
            initDictionary_2_Decode();
            if (!startCycle(reader, target, code, firstByte)) {
                return;
            }
        } else {
            addString(previous, firstByte);
        }
        previous = code;
    }
}

void XCodecLZW::Decoder::initDictionary_1_Decode() {
    for (std::uint32_t code = 0; code <= maxLiteral; ++code) {
        dictionary[code] = XDecodeDictionaryValue{0, static_cast<std::uint8_t>(code)};
    }
    initDictionary_2_Decode();
}

void XCodecLZW::Decoder::initDictionary_2_Decode() {
    // Entries from 256 on are written before they are read, so they need no clearing.
    nextCode = literalCount;
    codeWidth = initialCodeWidth;
}

bool XCodecLZW::Decoder::startCycle(CodeReader& reader, KWByteBuffer& target, std::uint32_t& code,
                                    std::uint32_t& firstByte) const {
    if (!reader.hasCode(codeWidth)) {
        return false;
    }
    code = reader.readCodeLR(codeWidth);
    if (code > maxLiteral) {
        return false;
    }
    firstByte = writeString(code, code, firstByte, target);
    return true;
}

std::uint32_t XCodecLZW::Decoder::writeString(std::uint32_t previous, std::uint32_t code,
                                              std::uint32_t firstOfPrevious,
                                              KWByteBuffer& target) const {
    if (code < nextCode) {
        return writeLink(code, target);
    }
    // The code the encoder made one step ahead: the previous string plus its first byte.
    const std::uint32_t first = writeLink(previous, target);
    writeOutput(firstOfPrevious, target);
    return first;
}

std::uint32_t XCodecLZW::Decoder::writeLink(std::uint32_t code, KWByteBuffer& target) const {
    unsigned char reversed[longestString];
    unsigned length = 0;
    for (; code > maxLiteral; code = dictionary[code].prefix) {
        reversed[length++] = dictionary[code].suffix;
    }
    writeOutput(code, target);
    for (unsigned i = length; i > 0; --i) {
        writeOutput(reversed[i - 1], target);
    }
    return code;
}

void XCodecLZW::Decoder::addString(std::uint32_t previous, std::uint32_t byte) {
    dictionary[nextCode] = XDecodeDictionaryValue{static_cast<std::uint16_t>(previous),
                                                  static_cast<std::uint8_t>(byte)};
    ++nextCode;
    if (nextCode + 1 == 1u << codeWidth) {
        ++codeWidth;
    }
}
