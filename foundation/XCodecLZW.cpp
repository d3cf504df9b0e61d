#include "foundation/XCodecLZW.h"

#include "foundation/KWByteBuffer.h"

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

// Bits wait in registers between codes; only whole bytes reach the target, one at a time.
class XCodecLZW::CodeWriter {
public:
    explicit CodeWriter(KWByteBuffer& output) : target(output) {}

    // A code of up to 12 bits and at most 7 waiting bits make one or two whole bytes.
    void writeCodeLR(std::uint32_t code, unsigned width) {
        std::uint32_t bits = outBits << width | code;
        unsigned count = outBitCount + width - 8;
        writeOutput(bits >> count, target);
        if (count > 7) {
            count -= 8;
            writeOutput(bits >> count, target);
        }
        outBits = bits & ((1u << count) - 1);
        outBitCount = count;
    }

    // Completes the last byte with 0 bits.
    void completeEncodingLR() {
        if (outBitCount != 0) {
            writeOutput(outBits << (8 - outBitCount), target);
        }
        outBits = 0;
        outBitCount = 0;
    }

private:
    KWByteBuffer& target;
    std::uint32_t outBits = 0;
    unsigned outBitCount = 0;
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

inline std::uint32_t XCodecLZW::Encoder::findNode(std::uint32_t parent, std::uint32_t byte,
                                                  std::uint32_t& last) const {
    std::uint32_t child = dictionary[parent].firstChild;
    while (child != 0 && dictionary[child].suffix != byte) {
        last = child;
        child = dictionary[child].nextSibling;
    }
    return child;
}

inline void XCodecLZW::Encoder::addNode(std::uint32_t parent, std::uint32_t last,
                                        std::uint32_t byte) {
    const auto code = static_cast<std::uint16_t>(nextCode);
    XEncodeDictionaryValue& node = dictionary[code];
    node = XEncodeDictionaryValue{static_cast<std::uint16_t>(byte), 0, 0};
    if (parent <= maxLiteral) {
        // Found through the table, so its place in the literal's list does not matter.
        literalChildren[parent * literalCount + byte] = code;
        node.nextSibling = dictionary[parent].firstChild;
        dictionary[parent].firstChild = code;
    } else if (last == parent) {
        dictionary[parent].firstChild = code;
    } else {
        dictionary[last].nextSibling = code;
    }
    ++nextCode;
    if (nextCode == 1u << codeWidth) {
        ++codeWidth;
    }
}

bool XCodecLZW::Encoder::encode(KWByteBuffer& source, KWByteBuffer& target) {
    source.rewind();
    target.resize(0);
    if (!dictionary) {
        dictionary.reset(new (std::nothrow) XEncodeDictionaryValue[dictionarySize]);
        literalChildren.reset(new (std::nothrow) std::uint16_t[literalCount * literalCount]());
        if (!dictionary || !literalChildren) {
            dictionary.reset();
            return false;
        }
    }
    if (source.eos()) {
        return true;
    }
    initDictionary_1_Encode();
    CodeWriter writer(target);
    std::uint32_t current = readInput(source);
    while (!source.eos()) {
        // current is a literal: follow the input down the tree as far as the tree goes.
        std::uint32_t byte = readInput(source);
        std::uint32_t last = current;
        std::uint32_t found = literalChildren[current * literalCount + byte];
        while (found != 0 && !source.eos()) {
            current = found;
            byte = readInput(source);
            last = current;
            found = findNode(current, byte, last);
        }
        if (found != 0) {
            // The input ends inside a known string.
            current = found;
            break;
        }
        writer.writeCodeLR(current, codeWidth);
        addNode(current, last, byte);
        if (idDictionaryFull()) {
            initDictionary_2_Encode();
        }
        current = byte;
    }
    writer.writeCodeLR(current, codeWidth);
    writer.completeEncodingLR();
    removeDictionaryEncode();
    return true;
}

void XCodecLZW::Encoder::initDictionary_1_Encode() {
    for (std::uint32_t code = 0; code <= maxLiteral; ++code) {
        dictionary[code] = XEncodeDictionaryValue{static_cast<std::uint16_t>(code), 0, 0};
    }
    nextCode = literalCount;
    codeWidth = initialCodeWidth;
}

void XCodecLZW::Encoder::initDictionary_2_Encode() {
    removeDictionaryEncode();
    // Only the literals keep their links: addNode sets all of a node's fields anew when it
    // reuses it.
    for (std::uint32_t code = 0; code <= maxLiteral; ++code) {
        dictionary[code].firstChild = 0;
    }
    nextCode = literalCount;
    codeWidth = initialCodeWidth;
}

void XCodecLZW::Encoder::removeDictionaryEncode() {
    for (std::uint32_t literal = 0; literal <= maxLiteral; ++literal) {
        for (std::uint32_t child = dictionary[literal].firstChild; child != 0;
             child = dictionary[child].nextSibling) {
            literalChildren[literal * literalCount + dictionary[child].suffix] = 0;
        }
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
