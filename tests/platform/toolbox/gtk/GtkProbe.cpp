// A small program on the toolbox with the GTK front end, driven by atspi_check.py. It shows the
// updater's window with its logo, prints every command it receives ("command flsh") and every
// window-closed event ("closed"), and on a second thread applies the changes that arrive on
// standard input, one a line, printing "changed <steady clock in ns>" right after each:
//
//   text <control> <text>     the control's text (the rest of the line)
//   title <text>              the window title
//   enable <control> 0|1
//   show <control> 0|1
//   value <control> <number>  a progress bar's position (range 0 to 112)
//   busy 0|1                  while 1, closing the window does not quit (an update "runs")
//
// Controls are named by their builder id ("stxt:2"). It prints "quit" when its event loop has
// ended and leaves once standard input is closed.
#include "platform/toolbox/InterfaceDescription.h"
#include "platform/toolbox/Toolbox.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

namespace {

std::mutex outputMutex;
std::atomic<bool> busy{false};

void say(const std::string& line) {
    std::lock_guard lock(outputMutex);
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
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
    if (command.commandID == fourCharCode("exit"))
        QuitApplicationEventLoop();
    return command.commandID == fourCharCode("swin") ? eventNotHandledErr : noErr;
}

OSStatus onWindowClosed(EventHandlerCallRef, EventRef, void*) {
    say(busy ? "closed busy" : "closed");
    if (!busy)
        QuitApplicationEventLoop();
    return noErr;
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
    HIImageViewSetOpaque(logo, false);
    HIImageViewSetAlpha(logo, 1.0);
    HIViewSetZOrder(logo, kHIViewZOrderBelow, nullptr);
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

// One line of standard input; false when it names nothing this program knows.
bool applyLine(WindowRef window, const std::string& line) {
    std::istringstream words(line);
    std::string verb, target;
    words >> verb;
    if (verb == "title") {
        std::string text = line.size() > 6 ? line.substr(6) : std::string();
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
        const std::string text = line.size() > at ? line.substr(at) : std::string();
        SetControlData(control, kControlEntireControl, kControlStaticTextTextTag,
                       static_cast<Size>(text.size()), text.data());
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

void changeFromStandardInput(WindowRef window) {
    std::string line;
    while (std::getline(std::cin, line)) {
        const bool known = applyLine(window, line);
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        say(known ? "changed " + std::to_string(std::chrono::nanoseconds(now).count())
                  : "unknown " + line);
    }
}

} // namespace

int main() {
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
    const ControlID statusId{fourCharCode("stxt"), 2};
    const ControlID progressId{fourCharCode("prgb"), 4};
    ControlRef statusText = nullptr;
    ControlRef progressBar = nullptr;
    GetControlByID(window, &statusId, &statusText);
    GetControlByID(window, &progressId, &progressBar);
    const std::string initial = "Device not detected.";
    SetControlData(statusText, kControlEntireControl, kControlStaticTextTextTag,
                   static_cast<Size>(initial.size()), initial.data());
    // As in the updater: the firmware list is never shown.
    const ControlID comboId{fourCharCode("popb"), 5};
    ControlRef firmwareCombo = nullptr;
    GetControlByID(window, &comboId, &firmwareCombo);
    HideControl(firmwareCombo);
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

    std::thread changer(changeFromStandardInput, window);
    say("ready");
    RunApplicationEventLoop();
    say("quit");
    changer.join();
    return 0;
}
