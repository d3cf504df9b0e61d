#pragma once

#include <filesystem>
#include <string>

namespace emulator::daemon {

// An exclusive lock on a file, held while the object lives: one daemon per socket folder. The
// file is removed when the lock is given up; the lock goes with the process, so a daemon that
// died leaves none behind (only its file, which the next one takes over).
class LockFile {
public:
    LockFile() = default;
    ~LockFile();
    LockFile(LockFile&& other) noexcept;
    LockFile& operator=(LockFile&& other) noexcept;
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;

    enum class Result { acquired, heldElsewhere, failed };
    // Takes the lock without waiting; on failure `error` says why.
    static Result acquire(const std::filesystem::path& path, LockFile& lock, std::string& error);

    [[nodiscard]] bool held() const { return fd_ >= 0; }

private:
    void release();

    std::filesystem::path path_;
    int fd_ = -1;
};

} // namespace emulator::daemon
