/*
 * Picks a per-user folder for the daemon's socket and decides whether it may be used. create ends
 * in check, so a folder that was already there must pass the same tests as a new one.
 */
#include "platform/posix/SocketDirectory.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::posix {

SocketDirectory SocketDirectory::standard(std::string_view name) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && *runtime != '\0')
        return SocketDirectory(std::filesystem::path(runtime) / name);
    return SocketDirectory("/tmp/" + std::string(name) + "-" + std::to_string(::getuid()));
}

std::optional<std::string> SocketDirectory::create() const {
    // EEXIST passes whatever the existing entry is; check then tells a directory from a file or a
    // link.
    if (::mkdir(path_.c_str(), 0700) != 0 && errno != EEXIST)
        return "cannot create " + path_.string() + ": " + std::strerror(errno);
    return check();
}

std::optional<std::string> SocketDirectory::check() const {
    struct stat status {};
    // lstat: a symbolic link is refused as it is, not followed.
    if (::lstat(path_.c_str(), &status) != 0)
        return "cannot use " + path_.string() + ": " + std::strerror(errno);
    if (!S_ISDIR(status.st_mode))
        return path_.string() + " is not a directory";
    if (status.st_uid != ::getuid())
        return path_.string() + " belongs to another user";
    // One group or other bit is enough to refuse: 0700 passes, 0750 leaves 0050 and fails.
    if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return path_.string() + " is open to other users (it must be mode 0700)";
    return std::nullopt;
}

} // namespace platform::posix
