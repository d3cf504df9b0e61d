// A small program on the toolbox with the terminal front end, driven by terminal_check.py under
// tmux. It shows the updater's window with its logo and writes nothing to the terminal itself.
// Into the file named by its first argument it writes, one a line: "pid <n>" at the start,
// every command it receives ("command flsh"), every window-closed event ("closed", or
// "closed busy" when it does not quit), "applied <line>" after each change below, and "quit"
// when its event loop has ended.
//
// A second thread reads changes from the FIFO named by the second argument, one a line, and
// applies them as the worker thread of the updater would:
//
//   text <control> <text>     the control's text (the rest of the line; \n and \r break lines)
//   title <text>              the window title
//   enable <control> 0|1
//   show <control> 0|1
//   value <control> <number>  a progress bar's position (range 0 to 112)
//   busy 0|1                  while 1, neither 'exit' nor closing the window quits
//
// Controls are named by their builder id ("stxt:2").
#include "tests/platform/toolbox/ToolboxProbe.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// As the updater's redraw timer: while "busy", the controls are redrawn four times a second.
void redrawWhileBusy(EventLoopTimerRef, void* window) {
    if (probe::isBusy())
        DrawControls(static_cast<WindowRef>(window));
}

// Reads the FIFO until `stopFd` becomes readable. The FIFO is opened for reading and writing,
// so that it never reports an end while the test opens and closes its side.
void changeFromFifo(WindowRef window, const char* fifoPath, int stopFd) {
    const int fifo = open(fifoPath, O_RDWR | O_CLOEXEC);
    if (fifo < 0) {
        probe::say("no fifo");
        return;
    }
    std::string pending;
    char buffer[4096];
    for (;;) {
        pollfd fds[] = {{fifo, POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR)
            break;
        if (fds[1].revents)
            break;
        if (!(fds[0].revents & POLLIN))
            continue;
        const ssize_t got = read(fifo, buffer, sizeof buffer);
        if (got <= 0)
            continue;
        pending.append(buffer, static_cast<std::size_t>(got));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            const bool known = probe::applyLine(window, line, probe::TextEscapes::breakLines);
            probe::say((known ? "applied " : "unknown ") + line);
        }
    }
    close(fifo);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    std::FILE* logFile = std::fopen(argv[1], "w");
    if (!logFile)
        return 2;
    probe::setLog(logFile);
    probe::say("pid " + std::to_string(getpid()));

    WindowRef window = probe::openWindow(probe::ExitWhileBusy::waits);
    if (!window)
        return 1;
    ShowWindow(window);
    EventLoopTimerRef timer = nullptr;
    InstallEventLoopTimer(GetMainEventLoop(), 1.0, 0.25, redrawWhileBusy, window, &timer);

    int stop[2];
    if (pipe2(stop, O_CLOEXEC) != 0)
        return 2;
    std::thread changer(changeFromFifo, window, argv[2], stop[0]);
    probe::say("ready");
    RunApplicationEventLoop();
    RemoveEventLoopTimer(timer);
    close(stop[1]);
    changer.join();
    close(stop[0]);
    probe::say("quit");
    probe::setLog(stdout);
    std::fclose(logFile);
    return 0;
}
