#pragma once

#include "foundation/XDecodeDictionaryValue.h"
#include "foundation/XEncodeDictionaryValue.h"

#include <cstdint>
#include <memory>
#include <vector>

class KWByteBuffer;

// Variable-width LZW over byte buffers.
//
// The stream is nothing but codes, packed most significant bit first, the last byte padded
// with 0 bits. Codes 0-255 are the bytes themselves, 256-4095 dictionary strings. Widths
// follow the number of codes written, never the data: a cycle is 256 codes of 9 bits, 512
// of 10, 1024 of 11 and 2048 of 12, after which both sides reset to the literals and the
// next cycle starts with a literal.
//
// The encoder and the decoder halves share nothing. Each keeps its dictionary in one block
// indexed by code, allocated on the half's first use and kept until destruction, so that
// coding never allocates a node; a node's slot is filled when its code is first assigned
// and reused after every reset. The encoder's tree has a child list per node. Two shortcuts
// spare most walks along them: the children of the literals, where every lookup starts and which
// can have hundreds of children, are indexed by a table of 256 x 256 codes, and a deeper lookup
// first tries the one child that a small direct-mapped table remembers for its (node, byte).
class XCodecLZW {
public:
    XCodecLZW();
    virtual ~XCodecLZW();

    XCodecLZW(const XCodecLZW&) = delete;
    XCodecLZW& operator=(const XCodecLZW&) = delete;

    // Compresses the source's bytes up to its getSize() into the target, whose first
    // getWritePosition() bytes are then the stream. False if the dictionary cannot be
    // allocated.
    bool encode(KWByteBuffer& source, KWByteBuffer& target);
    // Expands a stream that fills the source up to its getSize() into the target (its first
    // getWritePosition() bytes). Decoding stops, keeping what it wrote, at a code not yet
    // defined, at a cycle that does not start with a literal, and at a final code cut off
    // by the end of the stream.
    void decode(KWByteBuffer& source, KWByteBuffer& target);

private:
    static constexpr unsigned initialCodeWidth = 9;
    static constexpr std::uint32_t literalCount = 1u << (initialCodeWidth - 1);
    static constexpr std::uint32_t maxLiteral = literalCount - 1;
    static constexpr std::uint32_t dictionarySize = 4096;
    static constexpr unsigned shortcutBits = 13;
    static constexpr std::uint32_t shortcutCount = 1u << shortcutBits;

    // The bit packing of one call: codes of the current width, most significant bit first.
    class CodeWriter;
    class CodeReader;

    class Encoder {
    public:
        bool encode(KWByteBuffer& source, KWByteBuffer& target);

    private:
        // The tree during one encode, its state kept where the compiler can hold it in
        // registers.
        class Tree;

        bool allocateDictionary();
        // Codes all of the source into stream.
        void encodeInput(KWByteBuffer& source);
        // Hands the stream to the target, which ends as the stream's single-byte writes
        // would have left it.
        void writeStream(KWByteBuffer& target) const;

        // The codes of the running encode, kept between calls so that it rarely grows.
        std::vector<unsigned char> stream;
        std::unique_ptr<XEncodeDictionaryValue[]> dictionary;
        // The child of literal l with suffix b at l * 256 + b, written when the child is made.
        std::unique_ptr<std::uint16_t[]> literalChildren;
        // A child last found or made, at a slot chosen by its parent and suffix.
        std::unique_ptr<std::uint32_t[]> shortcuts;
    };

    class Decoder {
    public:
        void decode(KWByteBuffer& source, KWByteBuffer& target);

    private:
        void initDictionary_1_Decode();
        void initDictionary_2_Decode();
        // Reads the first code of a cycle and writes its byte; false if there is none or it
        // is not a literal.
        bool startCycle(CodeReader& reader, KWByteBuffer& target, std::uint32_t& code,
                        std::uint32_t& firstByte) const;
        std::uint32_t writeString(std::uint32_t previous, std::uint32_t code,
                                  std::uint32_t firstOfPrevious, KWByteBuffer& target) const;
        // Writes the string of code, first byte first, and returns that byte.
        std::uint32_t writeLink(std::uint32_t code, KWByteBuffer& target) const;
        void addString(std::uint32_t previous, std::uint32_t byte);

        std::uint32_t nextCode = 0;
        unsigned codeWidth = initialCodeWidth;
        std::unique_ptr<XDecodeDictionaryValue[]> dictionary;
    };

    Encoder encoder;
    Decoder decoder;
};
