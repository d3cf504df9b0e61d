// lzw_file encode|decode: codes standard input, a regular file, onto standard output, as
// compress -c does; codec_bench measures the peak memory of XCodecLZW as this whole process.
// The input is read into a block of exactly its size, so that the process holds the input, the
// output and the codec's tables and nothing that grows past them.
#include "foundation/KWByteBuffer.h"
#include "foundation/XCodecLZW.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads all of a regular file's size bytes from the descriptor.
bool readAll(int fd, unsigned char* to, std::size_t size) {
    while (size != 0) {
        const ssize_t got = read(fd, to, size);
        if (got <= 0) {
            return false;
        }
        to += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

bool writeAll(int fd, const unsigned char* from, std::size_t size) {
    while (size != 0) {
        const ssize_t put = write(fd, from, size);
        if (put <= 0) {
            return false;
        }
        from += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    const bool encode = argc == 2 && std::strcmp(argv[1], "encode") == 0;
    if (!encode && !(argc == 2 && std::strcmp(argv[1], "decode") == 0)) {
        std::fprintf(stderr, "usage: %s encode|decode <FILE >OUTPUT\n", argv[0]);
        return 2;
    }
    struct stat info {};
    if (fstat(STDIN_FILENO, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > UINT32_MAX) {
        std::fprintf(stderr, "%s: standard input must be a regular file of at most 4 GiB\n",
                     argv[0]);
        return 1;
    }
    const auto size = static_cast<std::uint32_t>(info.st_size);
    std::unique_ptr<unsigned char[]> input(new unsigned char[size]);
    if (!readAll(STDIN_FILENO, input.get(), size)) {
        std::fprintf(stderr, "%s: cannot read standard input\n", argv[0]);
        return 1;
    }
    KWByteBuffer source(input.get(), size);
    KWByteBuffer target;
    XCodecLZW codec;
    if (encode && !codec.encode(source, target)) {
        std::fprintf(stderr, "%s: out of memory\n", argv[0]);
        return 1;
    }
    if (!encode) {
        codec.decode(source, target);
    }
    if (!writeAll(STDOUT_FILENO, target.getBuffer(), target.getWritePosition())) {
        std::fprintf(stderr, "%s: cannot write standard output\n", argv[0]);
        return 1;
    }
    return 0;
}
