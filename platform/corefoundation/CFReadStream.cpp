#include "platform/corefoundation/CFReadStream.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

CFReadStream::~CFReadStream() {
    if (fd_ >= 0)
        close(fd_);
}

bool CFReadStream::open() {
    if (fd_ >= 0)
        return false;
    // Without blocking: a FIFO put in the file's place must not keep the caller waiting for a
    // writer. It is refused below like any file that is not a regular one.
    const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

CFIndex CFReadStream::read(std::uint8_t* buffer, CFIndex length) {
    if (fd_ < 0 || !buffer || length < 0)
        return -1;
    CFIndex total = 0;
    while (total < length) {
        const ssize_t got = ::read(fd_, buffer + total, static_cast<std::size_t>(length - total));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        total += got;
    }
    return total;
}

CFReadStreamRef CFReadStreamCreateWithFile(CFAllocatorRef, CFURLRef url) {
    return url ? new CFReadStream(url->path()) : nullptr;
}

bool CFReadStreamOpen(CFReadStreamRef stream) {
    return stream && stream->open();
}

CFIndex CFReadStreamRead(CFReadStreamRef stream, std::uint8_t* buffer, CFIndex length) {
    return stream ? stream->read(buffer, length) : -1;
}
