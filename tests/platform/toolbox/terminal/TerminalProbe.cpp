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
#include "platform/toolbox/InterfaceDescription.h"
#include "platform/toolbox/Toolbox.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

std::mutex logMutex;
std::FILE* logFile = nullptr;
std::atomic<bool> busy{false};

void say(const std::string& line) {
    std::lock_guard lock(logMutex);
    std::fputs((line + "\n").c_str(), logFile);
    std::fflush(logFile);
}

std::string commandName(UInt32 command) {
    std::string name;
    for (int shift = 24; shift >= 0; shift -= 8)
        name += static_cast<char>((command >> shift) & 0xFF);
    return name;
}

OSStatus onCommand(EventHandlerCallRef, EventRef event, void*) {
    HICommand command{};
    if (GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr, sizeof command,
                          nullptr, &command) != noErr)
        return eventNotHandledErr;
    say("command " + commandName(command.commandID));
    if (command.commandID == fourCharCode("exit") && !busy)
        QuitApplicationEventLoop();
    return command.commandID == fourCharCode("swin") ? eventNotHandledErr : noErr;
}

OSStatus onWindowClosed(EventHandlerCallRef, EventRef, void*) {
    say(busy ? "closed busy" : "closed");
    if (!busy)
        QuitApplicationEventLoop();
    return noErr;
}

// As the updater's redraw timer: while "busy", the controls are redrawn four times a second.
void redrawWhileBusy(EventLoopTimerRef, void* window) {
    if (busy)
        DrawControls(static_cast<WindowRef>(window));
}

void showLogo(WindowRef window) {
    const ControlID logoId{fourCharCode("imag"), 1};
    ControlRef logo = nullptr;
    GetControlByID(window, &logoId, &logo);
    CFURLRef url = CFBundleCopyResourceURL(CFBundleGetMainBundle(), CFSTR("FWHALVENLogo"),
                                           CFSTR("png"), nullptr);
    CGDataProviderRef provider = CGDataProviderCreateWithURL(url);
    CFRelease(url);
    CGImageRef image =
        CGImageCreateWithPNGDataProvider(provider, nullptr, true, kCGRenderingIntentDefault);
    CFRelease(provider);
    HIImageViewSetImage(logo, image);
    CFRelease(image);
    HIViewSetVisible(logo, true);
}

ControlRef findControl(WindowRef window, const std::string& builderId) {
    const auto identifier =
        platform::toolbox::InterfaceDescription::identifierFromObjectId(builderId);
    ControlRef control = nullptr;
    if (identifier)
        GetControlByID(window, &*identifier, &control);
    return control;
}

void setText(ControlRef control, const std::string& text) {
    SetControlData(control, kControlEntireControl, kControlStaticTextTextTag,
                   static_cast<Size>(text.size()), text.data());
}

// "\n" and "\r" written out in a line of the FIFO become the characters.
std::string unescaped(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 'n' || text[i + 1] == 'r')) {
            out += text[++i] == 'n' ? '\n' : '\r';
            continue;
        }
        out += text[i];
    }
    return out;
}

// One line of the FIFO; false when it names nothing this program knows.
bool applyLine(WindowRef window, const std::string& line) {
    std::istringstream words(line);
    std::string verb, target;
    words >> verb;
    if (verb == "title") {
        const std::string text = line.size() > 6 ? line.substr(6) : std::string();
        Str255 title{};
        title[0] = static_cast<unsigned char>(std::min<std::size_t>(text.size(), 255));
        std::copy_n(text.begin(), title[0], title + 1);
        SetWTitle(window, title);
        return true;
    }
    if (verb == "busy") {
        int on = 0;
        words >> on;
        busy = on != 0;
        return true;
    }
    words >> target;
    ControlRef control = findControl(window, target);
    if (!control)
        return false;
    if (verb == "text") {
        const std::size_t at = verb.size() + 1 + target.size() + 1;
        setText(control, unescaped(line.size() > at ? line.substr(at) : std::string()));
        return true;
    }
    int number = 0;
    if (!(words >> number))
        return false;
    if (verb == "enable")
        number ? EnableControl(control) : DisableControl(control);
    else if (verb == "show")
        number ? ShowControl(control) : HideControl(control);
    else if (verb == "value")
        SetControlValue(control, static_cast<SInt16>(number));
    else
        return false;
    return true;
}

// Reads the FIFO until `stopFd` becomes readable. The FIFO is opened for reading and writing,
// so that it never reports an end while the test opens and closes its side.
void changeFromFifo(WindowRef window, const char* fifoPath, int stopFd) {
    const int fifo = open(fifoPath, O_RDWR | O_CLOEXEC);
    if (fifo < 0) {
        say("no fifo");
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
            say((applyLine(window, line) ? "applied " : "unknown ") + line);
        }
    }
    close(fifo);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    logFile = std::fopen(argv[1], "w");
    if (!logFile)
        return 2;
    say("pid " + std::to_string(getpid()));

    IBNibRef nib = nullptr;
    WindowRef window = nullptr;
    OSStatus status = CreateNibReference(CFSTR("halven_nib"), &nib);
    if (status == noErr)
        status = SetMenuBarFromNib(nib, CFSTR("MenuBar"));
    if (status == noErr)
        status = CreateWindowFromNib(nib, CFSTR("MainWindow"), &window);
    DisposeNibReference(nib);
    if (status != noErr) {
        say("no window: " + std::to_string(status));
        return 1;
    }
    showLogo(window);
    setText(findControl(window, "stxt:2"), "Device not detected.");
    ControlRef progressBar = findControl(window, "prgb:4");
    SetControlMinimum(progressBar, 0);
    SetControlMaximum(progressBar, 112);
    SetControlValue(progressBar, 0);

    const EventTypeSpec commandEvent{kEventClassCommand, kEventCommandProcess};
    const EventTypeSpec closedEvent{kEventClassWindow, kEventWindowClosed};
    InstallEventHandler(GetWindowEventTarget(window), onCommand, 1, &commandEvent, nullptr,
                        nullptr);
    InstallEventHandler(GetWindowEventTarget(window), onWindowClosed, 1, &closedEvent, nullptr,
                        nullptr);
    ShowWindow(window);
    EventLoopTimerRef timer = nullptr;
    InstallEventLoopTimer(GetMainEventLoop(), 1.0, 0.25, redrawWhileBusy, window, &timer);

    int stop[2];
    if (pipe2(stop, O_CLOEXEC) != 0)
        return 2;
    std::thread changer(changeFromFifo, window, argv[2], stop[0]);
    say("ready");
    RunApplicationEventLoop();
    RemoveEventLoopTimer(timer);
    close(stop[1]);
    changer.join();
    close(stop[0]);
    say("quit");
    std::fclose(logFile);
    return 0;
}
