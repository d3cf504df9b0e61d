// The lock of one user's updaters: one holder at a time across processes, let go when its holder
// ends however it ends, and refused in a folder or on a file that someone else could change.

#include "os/OSUserLock.h"

#include "os/OSSharedMemory.h"
#include "tests/os/FlagProbeProcess.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Result = OSUserLock::Result;

constexpr uid_t kNobody = 65534;

// A runtime folder of the test's own, made the process's XDG_RUNTIME_DIR (which the probes it
// starts inherit), and removed with the test.
class UserLock : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "rk-userlock-XXXXXX").string();
        runtime = mkdtemp(pattern.data());
        const char* saved = std::getenv("XDG_RUNTIME_DIR");
        savedRuntime = saved != nullptr ? std::optional<std::string>(saved) : std::nullopt;
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    }
    void TearDown() override {
        fwupdateUnlockUser();
        if (savedRuntime)
            setenv("XDG_RUNTIME_DIR", savedRuntime->c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        std::error_code ignored;
        fs::remove_all(runtime, ignored);
    }

    fs::path runtime;
    std::optional<std::string> savedRuntime;
};

TEST_F(UserLock, LivesInTheRuntimeFolderOrAFolderOfTheUsersOwnUnderTmp) {
    const std::string name = "rk7700-updater-66777570.lock";
    EXPECT_EQ(OSUserLock::standardFile(0x66777570), runtime / name);
    const fs::path fallback = "/tmp/rk7700-updater-" + std::to_string(getuid());
    setenv("XDG_RUNTIME_DIR", "", 1);
    EXPECT_EQ(OSUserLock::standardFile(0x66777570), fallback / name) << "empty";
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(OSUserLock::standardFile(0x66777570), fallback / name) << "unset";
}

// Each holder is a process of its own, as the updaters are; the lock follows whoever holds it.
TEST_F(UserLock, OneProcessHoldsItAtATimeAndItGoesWithItsHolder) {
    {
        FlagProbeProcess first("userlock");
        ASSERT_EQ(first.report(), '1');
        std::string trouble;
        EXPECT_EQ(fwupdateLockUser(trouble), Result::heldElsewhere) << trouble;
        FlagProbeProcess second("userlock");
        EXPECT_EQ(second.report(), '0') << "a second updater of this user must stay out";
        EXPECT_EQ(first.finish(), probeTrue);
    }
    std::string trouble;
    ASSERT_EQ(fwupdateLockUser(trouble), Result::taken) << trouble;
    EXPECT_EQ(fwupdateLockUser(trouble), Result::taken) << "taking it again keeps it";
    FlagProbeProcess refused("userlock");
    EXPECT_EQ(refused.report(), '0');
    fwupdateUnlockUser();

    FlagProbeProcess killed("userlock");
    ASSERT_EQ(killed.report(), '1');
    killed.kill();
    EXPECT_EQ(fwupdateLockUser(trouble), Result::taken) << "a killed holder holds nothing";
}

// Whoever may change the folder or the file could take the lock away from under an updater, or
// hold it for ever: such a folder or file is refused, and nothing waits on it.
TEST_F(UserLock, RefusesAFolderOrAFileThatAnotherCouldChange) {
    const fs::path folder = runtime / "locks";
    const fs::path file = folder / "updater.lock";
    const bool root = getuid() == 0;
    const struct {
        const char* name;
        std::function<void()> make;
        const char* says; // in the trouble; null: the lock is taken
        bool needsRoot;
    } cases[] = {
        {"a missing folder, made", [] {}, nullptr, false},
        {"a folder others may read",
         [&] {
             fs::create_directory(folder);
             chmod(folder.c_str(), 0755);
         },
         nullptr, false},
        {"a folder others may write",
         [&] {
             fs::create_directory(folder);
             chmod(folder.c_str(), 0777);
         },
         "is writable by other users", false},
        {"a folder the group may write",
         [&] {
             fs::create_directory(folder);
             chmod(folder.c_str(), 0770);
         },
         "is writable by other users", false},
        {"a link to a folder",
         [&] {
             fs::create_directory(runtime / "real");
             fs::create_directory_symlink(runtime / "real", folder);
         },
         "is not a directory", false},
        {"a folder of another user",
         [&] {
             fs::create_directory(folder);
             (void)!chown(folder.c_str(), kNobody, kNobody);
         },
         "belongs to another user", true},
        {"a FIFO for the file",
         [&] {
             fs::create_directory(folder);
             mkfifo(file.c_str(), 0600);
         },
         "is not a regular file of this user's", false},
        {"a link for the file",
         [&] {
             fs::create_directory(folder);
             std::ofstream(folder / "real.lock") << "";
             fs::create_symlink(folder / "real.lock", file);
         },
         "cannot open", false},
        {"a file of another user",
         [&] {
             fs::create_directory(folder);
             std::ofstream(file) << "";
             (void)!chown(file.c_str(), kNobody, kNobody);
         },
         "is not a regular file of this user's", true},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        if (each.needsRoot && !root)
            continue;
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        fs::remove_all(runtime / "real", ignored);
        each.make();
        OSUserLock lock;
        std::string trouble;
        const Result result = lock.take(file, trouble);
        if (each.says == nullptr) {
            EXPECT_EQ(result, Result::taken) << trouble;
            EXPECT_TRUE(lock.isHeld());
            continue;
        }
        EXPECT_EQ(result, Result::unusable);
        EXPECT_FALSE(lock.isHeld());
        EXPECT_NE(trouble.find(each.says), std::string::npos) << trouble;
    }
}

} // namespace
