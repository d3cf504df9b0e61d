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
// The encoder and the decoder halves share nothing. Each keeps its tables and its work block
// from its first use until destruction, so that coding allocates only when an input outgrows
// the work block. The encoder finds the child of (code, byte) with one look into a table of
// 256 x 4096 codes. The decoder keeps, for every code, where its string already lies in the
// output and copies it from there.
class XCodecLZW {
public:
    XCodecLZW();
    virtual ~XCodecLZW();

    XCodecLZW(const XCodecLZW&) = delete;
    XCodecLZW& operator=(const XCodecLZW&) = delete;

    // Compresses the source's bytes up to its getSize() into the target, whose first
    // getWritePosition() bytes are then the stream. False if the dictionary or the room for
    // the stream cannot be allocated.
    bool encode(KWByteBuffer& source, KWByteBuffer& target);
    // Expands a stream that fills the source up to its getSize() into the target (its first
    // getWritePosition() bytes). Decoding stops, keeping what it wrote, at a code not yet
    // defined, at a cycle that does not start with a literal, at a final code cut off by the
    // end of the stream, and when the output cannot grow any further.
    void decode(KWByteBuffer& source, KWByteBuffer& target);

private:
    static constexpr unsigned initialCodeWidth = 9;
    static constexpr std::uint32_t literalCount = 1u << (initialCodeWidth - 1);
    static constexpr std::uint32_t maxLiteral = literalCount - 1;
    static constexpr unsigned codeBits = 12;
    static constexpr std::uint32_t dictionarySize = 1u << codeBits;

    // The bit packing of one call: codes of the current width, most significant bit first.
    class CodeWriter;
    class CodeReader;

    // A block of bytes that keeps its room between calls.
    struct WorkBlock {
        // Makes room for at least size bytes, keeping the first kept bytes; false if the
        // memory cannot be had.
        bool reserve(std::size_t size, std::size_t kept);

        std::unique_ptr<unsigned char[]> bytes;
        std::size_t capacity = 0;
    };

    class Encoder {
    public:
        bool encode(KWByteBuffer& source, KWByteBuffer& target);

    private:
        // The dictionary during one encode, its state kept where the compiler can hold it in
        // registers.
        class Tree;

        bool allocateDictionary();
        // Codes all of the source into the stream and returns the stream's length.
        std::size_t encodeInput(KWByteBuffer& source);

        WorkBlock stream;
        // The child of code c with suffix b at b * 4096 + c, 0 for none (code 0 is nobody's
        // child). All 0 between calls.
        std::unique_ptr<std::uint16_t[]> children;
        // Where each code of the running cycle sits in children.
        std::unique_ptr<XEncodeDictionaryValue[]> dictionary;
    };

    class Decoder {
    public:
        void decode(KWByteBuffer& source, KWByteBuffer& target);

    private:
        bool allocateDictionary();
        static std::size_t copyString(unsigned char* bytes, std::size_t position,
                                      XDecodeDictionaryValue string);
        // Room for the longest string and a chunk at the position; false if the block cannot
        // grow.
        bool makeRoom(std::size_t position);
        // Expands the stream into output and returns the number of bytes written.
        std::size_t decodeStream(KWByteBuffer& source);

        // The 256 literals, then the output.
        WorkBlock output;
        std::unique_ptr<XDecodeDictionaryValue[]> dictionary;
    };

    Encoder encoder;
    Decoder decoder;
};
