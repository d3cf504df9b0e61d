/*
 * Keeps a second updater of the same user and flag key out by an exclusive flock on a file whose
 * descriptor stays open. Taking the lock checks the folder first, then opens the file, checks what
 * was opened and locks it; the descriptor is stored only once all of that has succeeded. The free
 * functions share one static instance and guard it with a mutex, since the class itself does not
 * synchronise threads.
 */
#include "os/OSUserLock.h"

#include "os/OSSharedMemory.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

// Declared first so that it outlives the instance at exit.
constinit std::mutex userLockMutex;
constinit OSUserLock userLock;

std::string errnoText() {
    return std::system_category().message(errno);
}

// The reason `folder` must not hold the lock file, or nothing.
std::string folderTrouble(const std::filesystem::path& folder) {
    struct stat status {};
    // lstat: a symbolic link is refused as it is, not followed.
    if (::lstat(folder.c_str(), &status) != 0)
        return "cannot use " + folder.string() + ": " + errnoText();
    if (!S_ISDIR(status.st_mode))
        return folder.string() + " is not a directory";
    if (status.st_uid != ::getuid())
        return folder.string() + " belongs to another user";
    // Mode 0775 leaves 0020 here and is refused; 0700 leaves 0.
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return folder.string() + " is writable by other users";
    return {};
}

} // namespace

OSUserLock::~OSUserLock() {
    release();
}

std::filesystem::path OSUserLock::standardFile(int key) {
    char name[48];
    // Key 0x66777570 gives rk7700-updater-66777570.lock: 28 characters and the terminating null,
    // within the 48.
    std::snprintf(name, sizeof name, "rk7700-updater-%08x.lock", static_cast<unsigned>(key));
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && *runtime != '\0')
        return std::filesystem::path(runtime) / name;
    return std::filesystem::path("/tmp/rk7700-updater-" + std::to_string(::getuid())) / name;
}

OSUserLock::Result OSUserLock::take(const std::filesystem::path& file, std::string& trouble) {
    if (isHeld())
        return Result::taken;
    const std::filesystem::path folder = file.parent_path();
    // Makes the last folder level only. EEXIST may mean a file or a link, so folderTrouble judges
    // what is there.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        trouble = "cannot make " + folder.string() + ": " + errnoText();
        return Result::unusable;
    }
    trouble = folderTrouble(folder);
    if (!trouble.empty())
        return Result::unusable;
    // Without blocking and without following a link: a FIFO or a link put there is refused.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                          S_IRUSR | S_IWUSR);
    if (fd < 0) {
        trouble = "cannot open " + file.string() + ": " + errnoText();
        return Result::unusable;
    }
    struct stat status {};
    // Asks the descriptor, not the path, so the file checked is the one locked below even if the
    // path changes meanwhile.
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::getuid()) {
        ::close(fd);
        trouble = file.string() + " is not a regular file of this user's";
        return Result::unusable;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // close may overwrite errno, which errnoText reads later.
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            return Result::heldElsewhere;
        errno = error;
        trouble = "cannot lock " + file.string() + ": " + errnoText();
        return Result::unusable;
    }
    fd_ = fd;
    return Result::taken;
}

// Closing the descriptor drops the flock. The file stays: if it were removed, one updater could
// lock a new file while another still held the old one.
void OSUserLock::release() {
    if (!isHeld())
        return;
    ::close(fd_);
    fd_ = -1;
}

OSUserLock::Result fwupdateLockUser(std::string& trouble) {
    const std::lock_guard lock(userLockMutex);
    return userLock.take(OSUserLock::standardFile(fwUpdaterFlagKey()), trouble);
}

void fwupdateUnlockUser() {
    const std::lock_guard lock(userLockMutex);
    userLock.release();
}
