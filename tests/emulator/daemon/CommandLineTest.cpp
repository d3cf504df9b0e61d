/*
 * Drives the command line in two ways and checks its exit status and printed text. The first tests
 * call `runCommandLine` inside the test process with string streams, against a folder with no
 * daemon or against the fixture's daemon on a thread. The `Executable` tests spawn the real
 * binary, point its runtime folder at a scratch directory and read its output back from files
 * there. Both ways meet at the same socket folder, so an in-process `status` can also tell when a
 * spawned daemon has begun to serve. Exit status 0 means done, 1 a request that failed and 2 a
 * usage error.
 */
#include "emulator/daemon/CommandLine.h"

#include "DaemonFixture.h"
#include "Flood.h"
#include "platform/posix/UnixSocket.h"

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>

// POSIX leaves this declaration to the program; `Program` copies the variables from it for its
// child.
extern char** environ;

namespace daemon_test {
namespace {

using emulator::daemon::runCommandLine;

struct Result {
    int exit;
    std::string out;
    std::string err;
};

Result run(std::vector<std::string_view> arguments, const SocketDirectory& directory) {
    std::ostringstream out;
    std::ostringstream err;
    const int exit = runCommandLine(arguments, directory, out, err);
    return {exit, out.str(), err.str()};
}

// No daemon runs here, and a well-formed request would then exit with 1. Getting 2 therefore shows
// that the arguments themselves were refused, before the missing daemon could matter.
TEST(CommandLine, BadArgumentsAreUsageErrors) {
    const ScratchDirectory scratch;
    const SocketDirectory directory(scratch.path() / "rk7700-emu");
    // Ports 0 and 128 lie just outside the accepted values, as 127 is taken in a later test. A
    // port is refused in hexadecimal although `--model` takes that form.
    const std::vector<std::vector<std::string_view>> cases{
        {},
        {"bogus"},
        {"serve", "--fast"},
        {"plug", "--model", "RK-9"},
        {"plug", "--model", "0x12345"},
        {"plug", "--firmware", "1.0"},
        {"plug", "--letter", "a"},
        {"plug", "--driver", "two"},
        {"plug", "--model"},
        {"plug", "--serial", ""},
        {"plug", "--serial", "RKEMU-0123456789-0123456789-ABCD"},
        {"plug", "--serial", "tab\there"},
        {"plug", "--port", "0"},
        {"plug", "--port", "128"},
        {"plug", "--port", "0x05"},
        {"plug", "--serial"},
        {"plug", "0"},
        {"unplug"},
        {"unplug", "1", "2"},
        {"fault", "1"},
        {"fault", "x", "clear"},
        {"fault", "1", "melt"},
        {"fault", "1", "fail-write"},
        {"fault", "1", "fail-write", "five"},
        {"fault", "1", "refuse-prepare", "3"},
        {"fault", "1", "return-version", "v2"},
        {"fault", "1", "short-answer"},
        {"fault", "1", "clear", "now"},
        {"notify"},
        {"status", "all"},
    };
    for (const auto& arguments : cases) {
        const Result result = run(arguments, directory);
        std::string line;
        for (const auto& each : arguments)
            line += std::string(each) + " ";
        EXPECT_EQ(result.exit, 2) << line;
        EXPECT_NE(result.err.find("Try 'rk7700-emu --help'"), std::string::npos) << line;
    }
    // Help asked for after a command goes to the output stream, not the error stream, and covers
    // the other commands too: `plug --help` also shows the usage of `unplug`.
    const Result help = run({"plug", "--help"}, directory);
    EXPECT_EQ(help.exit, 0);
    EXPECT_NE(help.out.find("unplug ID|--all"), std::string::npos);
}

TEST(CommandLine, WithoutADaemonEveryRequestFailsClearly) {
    const struct {
        const char* what;
        // Returns void because the ASSERT macros inside the lambdas leave by a plain `return`.
        std::function<void(const SocketDirectory&)> prepare;
    } cases[] = {
        {"no folder", [](const SocketDirectory&) {}},
        {"a folder without a socket",
         [](const SocketDirectory& directory) { ASSERT_FALSE(directory.create()); }},
        {"the socket of a daemon that died",
         [](const SocketDirectory& directory) {
             ASSERT_FALSE(directory.create());
             std::string error;
             // The listening socket is a temporary, closed at the end of this statement, while its
             // file stays in the folder. Connecting then finds a path where nobody listens.
             ASSERT_TRUE(
                 platform::posix::UnixSocket::listenAt(directory.socketPath(), error).isOpen())
                 << error;
         }},
    };
    for (const auto& each : cases) {
        // A new folder for each case, so that what one case prepares cannot turn up in the next.
        const ScratchDirectory scratch;
        const SocketDirectory directory(scratch.path() / "rk7700-emu");
        each.prepare(directory);
        for (const auto& arguments : std::vector<std::vector<std::string_view>>{
                 {"status"}, {"plug"}, {"unplug", "--all"}}) {
            const Result result = run(arguments, directory);
            EXPECT_EQ(result.exit, 1) << each.what;
            EXPECT_NE(result.err.find("no emulated driver is running"), std::string::npos)
                << each.what << ": " << result.err;
        }
    }
}

class CommandLineWithDaemon : public DaemonFixture {
protected:
    Result run(std::vector<std::string_view> arguments) {
        // Qualified, because plain `run` would find this member, which hides the free function of
        // the same name.
        return daemon_test::run(std::move(arguments), directory);
    }
};

// The steps build on each other: ids are handed out from 1 in plugging order, and the later
// commands and the status text rely on them.
TEST_F(CommandLineWithDaemon, PlugsUnplugsArmsFaultsAndShowsTheDevices) {
    startDaemon();
    EXPECT_EQ(run({"plug"}).out, "1\n");
    EXPECT_EQ(run({"plug", "--model", "RK-260", "--firmware", "1.01", "--letter", "B", "--driver",
                   "1.02"})
                  .out,
              "2\n");
    EXPECT_EQ(run({"plug", "--model", "0x1234", "--serial", "SN 0042-b", "--port", "127"}).out,
              "3\n");
    EXPECT_EQ(run({"fault", "1", "fail-write", "5"}).exit, 0);
    EXPECT_EQ(run({"fault", "1", "corrupt-verify", "2", "3"}).exit, 0);
    EXPECT_EQ(run({"fault", "2", "return-version", "1.05"}).exit, 0);
    EXPECT_EQ(run({"fault", "3", "fail-command", "0x21"}).exit, 0);
    EXPECT_EQ(run({"unplug", "3"}).exit, 0);
    // The status shows values as they were understood, not as typed: 0x21 comes back as 33, and
    // version 1.05 as "1.05 B" on device 2, whose own letter is B. Device 3 stays listed after
    // unplugging, with its port, serial number and fault.
    EXPECT_EQ(
        run({"status"}).out,
        "1   plugged    RK-7700  1.00 A  port 1    serial RKEMU00001  faults: fail-write 5, "
        "corrupt-verify 2 3\n"
        "2   plugged    RK-260   1.01 B  port 2    serial RKEMU00002  faults: return-version "
        "1.05 B\n"
        "3   unplugged  0x1234   1.00 A  port 127  serial SN 0042-b  faults: fail-command 33\n");

    const auto first = driver().status(1);
    EXPECT_EQ(first->driverVersion, 0x02000400u);
    // The driver version given as 1.02 fills the two upper bytes, 0x01 and 0x02; the lower half,
    // 0x0400, is the same as in device 1's default.
    EXPECT_EQ(driver().status(2)->driverVersion, 0x01020400u);

    // One `clear` removes both faults armed on device 1, not just the latest.
    EXPECT_EQ(run({"fault", "1", "clear"}).exit, 0);
    EXPECT_TRUE(driver().status(1)->faults.empty());
    // With an id, `plug` brings a known device back instead of making a new one, which is why the
    // serial number and port must have survived.
    EXPECT_EQ(run({"plug", "3"}).exit, 0);
    EXPECT_TRUE(driver().status(3)->plugged);
    EXPECT_EQ(driver().status(3)->serialNumber, "SN 0042-b") << "plugged back in, the same one";
    EXPECT_EQ(driver().status(3)->port, 127u);
    EXPECT_EQ(run({"notify", "3"}).exit, 0);
    EXPECT_EQ(run({"unplug", "--all"}).exit, 0);
    for (const auto& device : driver().devices())
        EXPECT_FALSE(device.plugged);
}

// These arguments are well formed, so the exit status is 1 rather than 2: the request fails on the
// devices' state or on a value's range.
TEST_F(CommandLineWithDaemon, RefusalsNameTheirReason) {
    startDaemon();
    // Takes id 1, port 1 and serial number RKEMU00001, which the cases below collide with.
    run({"plug"});
    const struct {
        std::vector<std::string_view> arguments;
        std::string reason;
    } cases[] = {
        {{"plug", "1"}, "device 1 is already plugged in"},
        {{"plug", "9"}, "no device 9"},
        {{"unplug", "9"}, "no device 9"},
        {{"fault", "9", "clear"}, "no device 9"},
        {{"fault", "1", "fail-read", "112"}, "out of range"},
        {{"fault", "1", "corrupt-readback", "1", "128"}, "out of range"},
        {{"notify", "9"}, "no device 9"},
        {{"plug", "--serial", "RKEMU00001"}, "serial number \"RKEMU00001\" is taken by device 1"},
        {{"plug", "--port", "1"}, "port 1 is taken by device 1"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.reason);
        const Result result = run(each.arguments);
        EXPECT_EQ(result.exit, 1) << each.reason;
        EXPECT_NE(result.err.find(each.reason), std::string::npos) << result.err;
    }
    run({"unplug", "1"});
    EXPECT_NE(run({"notify", "1"}).err.find("device 1 is not plugged in"), std::string::npos);
    // The two out-of-range faults were aimed at this device; a refused request must leave nothing
    // armed.
    EXPECT_TRUE(driver().status(1)->faults.empty());
}

// The real executable, with its runtime folder in a scratch directory; `runAs` is the command
// line that starts it (as another user), if any.
class Program {
public:
    Program(std::vector<std::string> arguments, const std::filesystem::path& runtime,
            std::vector<std::string> runAs = {})
        : out_(runtime / ("out-" + std::to_string(++count_))),
          err_(runtime / ("err-" + std::to_string(count_))) {
        arguments.insert(arguments.begin(), RK_EMU_EXECUTABLE);
        // Inserted last, so it stands first: `runAs` becomes argv[0] and receives the executable
        // and its arguments as its own. Without it the executable is argv[0], which `posix_spawn`
        // takes as a path, without searching PATH.
        arguments.insert(arguments.begin(), runAs.begin(), runAs.end());
        // Holds pointers into `arguments`, so it is filled only after the insertions, which may
        // move the strings.
        std::vector<char*> argv;
        for (std::string& each : arguments)
            argv.push_back(each.data());
        argv.push_back(nullptr);
        // The inherited value is left out below, so that the child sees this setting once.
        std::vector<std::string> variables{"XDG_RUNTIME_DIR=" + runtime.string()};
        for (char** each = environ; *each != nullptr; ++each)
            if (!std::string_view(*each).starts_with("XDG_RUNTIME_DIR="))
                variables.emplace_back(*each);
        std::vector<char*> envp;
        for (std::string& each : variables)
            envp.push_back(each.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child opens both files before it executes argv[0], thus still as the test's user. A
        // `runAs` that changes the user can write to them even where that user could not open
        // them.
        posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT, 0600);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    // Ends a process that a failed assertion left running. After `wait()` the id is -1, so a
    // reaped process is not signalled again under an id that may have been reused.
    ~Program() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            wait();
        }
    }

    void signal(int number) const { ::kill(pid_, number); }
    int wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        // Death by a signal gives 128 plus its number, as in a shell: SIGTERM, 15, gives 143. A
        // daemon that does not handle the signal thus cannot pass for a clean exit with 0.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    [[nodiscard]] std::string out() const { return read(out_); }
    [[nodiscard]] std::string err() const { return read(err_); }

private:
    // Reads what has been written so far, so it also works on a process still running; a file that
    // cannot be opened gives an empty string.
    static std::string read(const std::filesystem::path& path) {
        std::ifstream file(path);
        return {std::istreambuf_iterator<char>(file), {}};
    }

    // Shared by all objects, so that several programs in one runtime folder write to separate
    // files.
    static inline int count_ = 0;
    // Must stay declared before `err_`: members are initialised in this order, and `out_` raises
    // the count that `err_` then reuses, giving out-1 and err-1 for the first program.
    std::filesystem::path out_;
    std::filesystem::path err_;
    pid_t pid_ = -1;
};

TEST(Executable, ServesOnceCleansUpAndReplacesAStaleSocket) {
    const ScratchDirectory scratch;
    const SocketDirectory directory(scratch.path() / "rk7700-emu");
    // A socket left behind by a daemon that died: bound, then closed without removal.
    ASSERT_FALSE(directory.create());
    {
        std::string error;
        const auto stale = platform::posix::UnixSocket::listenAt(directory.socketPath(), error);
        ASSERT_TRUE(stale.isOpen()) << error;
    }
    ASSERT_TRUE(std::filesystem::exists(directory.socketPath()));

    Program daemon({"serve"}, scratch.path());
    // Spawning returns before the daemon listens, so a `status` that succeeds marks the moment it
    // serves.
    ASSERT_TRUE(eventually([&] { return run({"status"}, directory).exit == 0; }));
    EXPECT_NE(daemon.out().find("serving at " + directory.socketPath().string()),
              std::string::npos);

    // The stale socket file was replaced, but a live daemon's must not be: the second one gives
    // up, and the commands below still reach the first.
    Program second({"serve"}, scratch.path());
    EXPECT_EQ(second.wait(), 1);
    EXPECT_NE(second.err().find("already serving"), std::string::npos) << second.err();

    Program plug({"plug", "--firmware", "1.00"}, scratch.path());
    EXPECT_EQ(plug.wait(), 0);
    EXPECT_EQ(plug.out(), "1\n");
    Program status({"status"}, scratch.path());
    EXPECT_EQ(status.wait(), 0);
    EXPECT_EQ(status.out(),
              "1   plugged    RK-7700  1.00 A  port 1    serial RKEMU00001  faults: none\n");

    daemon.signal(SIGTERM);
    // Waiting comes before the check of the socket file, which is removed only while the daemon
    // shuts down.
    EXPECT_EQ(daemon.wait(), 0);
    EXPECT_FALSE(std::filesystem::exists(directory.socketPath()));

    Program none({"status"}, scratch.path());
    EXPECT_EQ(none.wait(), 1);
    EXPECT_NE(none.err().find("no emulated driver is running"), std::string::npos);
}

TEST(Executable, EachStopSignalEndsItUnderLoadAndItCleansUp) {
    using Kind = Flood::Kind;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        const ScratchDirectory scratch;
        const SocketDirectory directory(scratch.path() / "rk7700-emu");
        Program daemon({"serve"}, scratch.path());
        ASSERT_TRUE(eventually([&] { return run({"status"}, directory).exit == 0; }));
        for (int i = 0; i < 40; ++i)
            ASSERT_EQ(run({"plug"}, directory).exit, 0);
        {
            // Lives until the daemon has exited, so the signal arrives while clients are still
            // sending.
            const Flood flood(directory, {Kind::burstsClosedAtOnce, Kind::statusUnread,
                                          Kind::statusRead, Kind::callsRead});
            ASSERT_TRUE(eventually([&] { return flood.sent() > 20000; }));
            daemon.signal(signal);
            EXPECT_EQ(daemon.wait(), 0);
        }
        EXPECT_FALSE(std::filesystem::exists(directory.socketPath()));
        // The lock file must go too, not only the socket.
        EXPECT_FALSE(std::filesystem::exists(directory.lockPath()));
    }
}

// The command line run as another user (nobody) against a daemon of root's, with the way to it
// opened step by step: each refusal says what stood in the way.
TEST(Executable, AnotherUsersCommandLineSaysWhatRefusedIt) {
    const std::filesystem::path setpriv = "/usr/bin/setpriv";
    if (::getuid() != 0 || !std::filesystem::exists(setpriv))
        GTEST_SKIP() << "needs root and setpriv to run the command line as another user";
    const ScratchDirectory scratch;
    const SocketDirectory directory(scratch.path() / "rk7700-emu");
    Program daemon({"serve"}, scratch.path());
    ASSERT_TRUE(eventually([&] { return run({"status"}, directory).exit == 0; }));
    constexpr uid_t kNobody = 65534;
    // Each row sets all three permissions afresh. Mode 0700 keeps nobody out of the runtime
    // folder; 0711 lets them pass through, where the folder's owner is checked. Once the folder is
    // theirs, 0755 still denies the write permission that connecting needs, and 0777 grants it,
    // leaving only the daemon's own uid to object to.
    const struct {
        mode_t runtime;
        uid_t folderOwner;
        mode_t socket;
        const char* says;
    } cases[] = {
        {0700, 0, 0755, "permission refused: cannot reach"},
        {0711, 0, 0755, "rk7700-emu belongs to another user"},
        {0711, kNobody, 0755, "permission refused: this user may not connect"},
        {0711, kNobody, 0777, "is a daemon of another user (uid 0)"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.says);
        ASSERT_EQ(::chmod(scratch.path().c_str(), each.runtime), 0);
        ASSERT_EQ(::chown(directory.path().c_str(), each.folderOwner, each.folderOwner), 0);
        ASSERT_EQ(::chmod(directory.socketPath().c_str(), each.socket), 0);
        // The ids match `kNobody`; clearing the groups keeps root's supplementary groups from
        // granting access.
        Program status({"status"}, scratch.path(),
                       {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
        EXPECT_EQ(status.wait(), 1) << each.says;
        EXPECT_NE(status.err().find(each.says), std::string::npos) << status.err();
    }
    // With the folder root's again, root's own `status` succeeds, which shows that the daemon kept
    // serving through all the refusals.
    ASSERT_EQ(::chown(directory.path().c_str(), 0, 0), 0);
    EXPECT_EQ(run({"status"}, directory).exit, 0);
    daemon.signal(SIGTERM);
    EXPECT_EQ(daemon.wait(), 0);
}

} // namespace
} // namespace daemon_test
