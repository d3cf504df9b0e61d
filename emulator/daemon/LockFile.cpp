#include "emulator/daemon/LockFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace emulator::daemon {

namespace {

// The file still at `path` is the one open as `fd`: a daemon ending meanwhile removes its file.
bool stillThere(const std::filesystem::path& path, int fd) {
    struct stat open {};
    struct stat named {};
    return ::fstat(fd, &open) == 0 && ::lstat(path.c_str(), &named) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

} // namespace

LockFile::~LockFile() {
    release();
}

LockFile::LockFile(LockFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

LockFile& LockFile::operator=(LockFile&& other) noexcept {
    if (this != &other) {
        release();
        path_ = std::move(other.path_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void LockFile::release() {
    if (fd_ < 0)
        return;
    // Removed while still locked, so that the next daemon makes and locks a file of its own.
    if (!path_.empty())
        ::unlink(path_.c_str());
    ::close(fd_);
    fd_ = -1;
}

LockFile::Result LockFile::acquire(const std::filesystem::path& path, LockFile& lock,
                                   std::string& error) {
    for (;;) {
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
        if (!stillThere(path, fd))
            continue;
        taken.path_ = path;
        lock = std::move(taken);
        return Result::acquired;
    }
}

} // namespace emulator::daemon
