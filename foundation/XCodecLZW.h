#pragma once

#include "foundation/XDecodeDictionaryValue.h"
#include "foundation/XEncodeDictionaryValue.h"

#include <cstddef>
#include <cstdint>
#include <memory>

class KWByteBuffer;

// Variable-width LZW over byte buffers.
//
// The stream is nothing but codes, packed most significant bit first, the last byte padded
// with 0 bits. Codes 0-255 are the bytes themselves, 256-4095 dictionary strings. Widths
// follow the number of codes written, never the data: a cycle is 256 codes of 9 bits, 512
// of 10, 1024 of 11 and 2048 of 12, after which both sides reset to the literals and the
// next cycle starts with a literal.
//
// The encoder and the decoder halves share nothing. Each keeps its tables from its first use
// until destruction; the bytes it produces are made in a block that the target takes over,
// which then holds exactly them. The encoder finds the child of (code, byte) in a table small
// enough for the caches, direct for the literals and hashed for the other codes. The decoder keeps,
// for every code, where its string already lies in the output and copies it from there.
class XCodecLZW {
public:
    XCodecLZW();
    virtual ~XCodecLZW();

    XCodecLZW(const XCodecLZW&) = delete;
    XCodecLZW& operator=(const XCodecLZW&) = delete;

    // Compresses the source's bytes up to its getSize() into the target, which then holds the
    // stream as its written bytes (an owned target exactly them). False if the dictionary or
    // the room for the stream cannot be allocated.
    bool encode(KWByteBuffer& source, KWByteBuffer& target);
    // Expands a stream that fills the source up to its getSize() into the target, which then
    // holds the output as its written bytes (an owned target exactly them). Decoding stops,
    // keeping what it wrote, at a code not yet defined, at a cycle that does not start with a
    // literal, at a final code cut off by the end of the stream, and when the output cannot
    // grow any further.
    void decode(KWByteBuffer& source, KWByteBuffer& target);

private:
    static constexpr unsigned initialCodeWidth = 9;
    static constexpr std::uint32_t literalCount = 1u << (initialCodeWidth - 1);
    static constexpr std::uint32_t maxLiteral = literalCount - 1;
    static constexpr unsigned codeBits = 12;
    static constexpr std::uint32_t dictionarySize = 1u << codeBits;
    // The codes of one cycle, from its literal to the reset.
    static constexpr std::uint32_t cycleLength = dictionarySize - literalCount;
    // The encoder's children of the literals, at code * 256 + byte.
    static constexpr std::uint32_t literalSlots = literalCount * 256;

    class Encoder {
    public:
        bool encode(KWByteBuffer& source, KWByteBuffer& target);

    private:
        // The dictionary during one encode, its state kept where the compiler can hold it in
        // registers.
        class Tree;

        bool allocateDictionary();
        // Codes the input into the stream and returns the stream's length.
        std::size_t encodeInput(const unsigned char* input, std::size_t size,
                                unsigned char* stream);

        // The code of the child of (code, byte), 0 for none: the literals' children directly,
        // the others' hashed behind them. All 0 between calls.
        std::unique_ptr<std::uint16_t[]> children;
        // Each code of the running cycle: its parent and last byte, and its slot in children.
        std::unique_ptr<XEncodeDictionaryValue[]> dictionary;
    };

    class Decoder {
    public:
        void decode(KWByteBuffer& source, KWByteBuffer& target);

    private:
        // The block that the output grows in, with the 256 literals behind it.
        class Output;

        // Expands the stream into output and returns the number of bytes written.
        std::size_t decodeStream(KWByteBuffer& source, Output& output);

        std::unique_ptr<XDecodeDictionaryValue[]> dictionary;
    };

    Encoder encoder;
    Decoder decoder;
};
