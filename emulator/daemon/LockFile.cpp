#include "emulator/daemon/LockFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <utility>

namespace emulator::daemon {

LockFile::~LockFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

LockFile::LockFile(LockFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

LockFile& LockFile::operator=(LockFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

LockFile::Result LockFile::acquire(const std::filesystem::path& path, LockFile& lock,
                                   std::string& error) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = "cannot open " + path.string() + ": " + std::strerror(errno);
        return Result::failed;
    }
    LockFile taken;
    taken.fd_ = fd;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            return Result::heldElsewhere;
        error = "cannot lock " + path.string() + ": " + std::strerror(errno);
        return Result::failed;
    }
    lock = std::move(taken);
    return Result::acquired;
}

} // namespace emulator::daemon
