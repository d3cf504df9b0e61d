#pragma once

#include "os/OSSharedMemory.h"
#include "os/testflagkey/TestFlagKey.h"
#include "tests/os/FlagProbe.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

// FLAG_PROBE_PATH, the flag probe helper's path, is defined by the test target that uses this.
// One run of the flag probe helper, started by fork and exec, with pipes on its standard input
// and output, on this process's updater-active flag key. Ending the object ends the helper.
class FlagProbeProcess {
public:
    explicit FlagProbeProcess(const char* mode) {
        int toProbe[2];
        int fromProbe[2];
        if (pipe2(toProbe, O_CLOEXEC) != 0)
            return;
        if (pipe2(fromProbe, O_CLOEXEC) != 0) {
            ::close(toProbe[0]);
            ::close(toProbe[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toProbe[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fromProbe[1], STDOUT_FILENO);
        char path[] = FLAG_PROBE_PATH;
        std::string modeArgument = mode;
        char* arguments[] = {path, modeArgument.data(), nullptr};
        std::vector<std::string> environment = withThisFlagKey();
        std::vector<char*> variables;
        for (std::string& variable : environment)
            variables.push_back(variable.data());
        variables.push_back(nullptr);
        if (posix_spawn(&pid, path, &actions, nullptr, arguments, variables.data()) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(toProbe[0]);
        ::close(fromProbe[1]);
        input = toProbe[1];
        output = fromProbe[0];
    }
    ~FlagProbeProcess() {
        if (pid > 0)
            kill();
        closeInput();
        if (output != -1)
            ::close(output);
    }
    FlagProbeProcess(const FlagProbeProcess&) = delete;
    FlagProbeProcess& operator=(const FlagProbeProcess&) = delete;

    pid_t processId() const { return pid; }

    // The one character that `hold`, `userlock` or `probing` reports, or 0 if the helper ended
    // without one.
    char report() const {
        char result = 0;
        while (read(output, &result, 1) == -1 && errno == EINTR) {
        }
        return result;
    }

    // One byte on the helper's standard input.
    bool send() const { return write(input, "p", 1) == 1; }

    // Lets the helper end on its own and returns its exit status; -1 if it did not exit.
    int finish() {
        closeInput();
        return reap();
    }

    void kill() {
        ::kill(pid, SIGKILL);
        reap();
    }

private:
    // This process's environment, its flag key handed on so that the helper sees the same flag.
    static std::vector<std::string> withThisFlagKey() {
        const std::string prefix = std::string(testFlagKeyVariable) + "=";
        std::vector<std::string> environment;
        for (char** variable = environ; *variable != nullptr; ++variable)
            if (std::strncmp(*variable, prefix.c_str(), prefix.size()) != 0)
                environment.emplace_back(*variable);
        char key[16];
        std::snprintf(key, sizeof key, "0x%08X", static_cast<unsigned>(fwUpdaterFlagKey()));
        environment.push_back(prefix + key);
        return environment;
    }

    void closeInput() {
        if (input != -1)
            ::close(input);
        input = -1;
    }
    int reap() {
        int status = 0;
        const pid_t waited = waitpid(pid, &status, 0);
        pid = -1;
        return waited != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    pid_t pid = -1;
    int input = -1;
    int output = -1;
};
