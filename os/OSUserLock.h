#pragma once

#include <filesystem>
#include <string>

// A lock that the updaters of one user hold while they run, beside the machine's updater-active
// flag: flock on a file in a folder that only this user can change. A flag that cannot be taken
// (a segment that another user left behind, which this user may not remove) then still lets one
// updater of this user in at a time.
//
// Whoever can write the folder can take the lock file away, so a folder that is a symbolic link,
// belongs to another user or is writable by others is refused, and so is a lock file that is not
// a regular file of this user's. The lock goes with the object, or with its process.
class OSUserLock {
public:
    enum class Result {
        taken,         // this object holds the lock (also when it held it already)
        heldElsewhere, // another open of the file holds it: another updater of this user runs
        unusable,      // the folder or the file must not be used; the lock is not held
    };

    constexpr OSUserLock() = default;
    ~OSUserLock();
    OSUserLock(const OSUserLock&) = delete;
    OSUserLock& operator=(const OSUserLock&) = delete;

    // The lock file of the updaters on the flag key `key`:
    // $XDG_RUNTIME_DIR/rk7700-updater-KEY.lock, or /tmp/rk7700-updater-UID/rk7700-updater-KEY.lock
    // when XDG_RUNTIME_DIR is unset or empty (KEY in eight hex digits). Named after the key, so
    // that updaters on the tests' keys never meet the installed ones.
    [[nodiscard]] static std::filesystem::path standardFile(int key);

    // Takes the lock on `file` without waiting, making its folder (mode 0700) and the file (0600)
    // when they are missing. For `unusable`, `trouble` says why.
    [[nodiscard]] Result take(const std::filesystem::path& file, std::string& trouble);
    // Lets the lock go, if this object holds it.
    void release();
    [[nodiscard]] bool isHeld() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// The lock of this process's updater on the updater-active flag's key (standardFile of
// fwUpdaterFlagKey()), kept by one static instance until released or until the process ends.
// Safe to call from any thread.
[[nodiscard]] OSUserLock::Result fwupdateLockUser(std::string& trouble);
void fwupdateUnlockUser();
