/*
 * Sets up the updater's main window for the probe programs, reports its events as log lines and
 * applies text lines to its controls. openWindow() builds the window and installs the two
 * handlers, which write through say(); applyLine() finds its target with findControl() and changes
 * it through toolbox calls. The busy flag links the two directions: a change line sets it, and the
 * handlers read it to decide whether an event ends the event loop. The log has a mutex because
 * lines may come from several threads.
 */
#include "tests/platform/toolbox/ToolboxProbe.h"

#include "platform/toolbox/InterfaceDescription.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <sstream>

namespace probe {

namespace {

// Held for the choice of file as well as for each write, so a line never goes to a file that is
// being swapped.
std::mutex logMutex;
std::FILE* logFile = stdout;
std::atomic<bool> busy{false};
// Set before the event loop runs and read by the handler on the same thread.
ExitWhileBusy exitWhileBusy = ExitWhileBusy::quits;

OSStatus onCommand(EventHandlerCallRef, EventRef event, void*) {
    HICommand command{};
    if (GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr, sizeof command,
                          nullptr, &command) != noErr)
        return eventNotHandledErr;
    say("command " + commandName(command.commandID));
    // With ExitWhileBusy::waits, an 'exit' that arrives during an update is only logged and the
    // loop goes on.
    if (command.commandID == fourCharCode("exit") &&
        (exitWhileBusy == ExitWhileBusy::quits || !busy))
        QuitApplicationEventLoop();
    // 'swin' is logged too, but reported as not handled, so the event can still pass to whatever
    // handler comes next.
    return command.commandID == fourCharCode("swin") ? eventNotHandledErr : noErr;
}

OSStatus onWindowClosed(EventHandlerCallRef, EventRef, void*) {
    say(busy ? "closed busy" : "closed");
    if (!busy)
        QuitApplicationEventLoop();
    return noErr;
}

// As the updater shows it: behind the other controls, not opaque.
void showLogo(WindowRef window) {
    ControlRef logo = findControl(window, "imag:1");
    CGImageRef image = copyLogo();
    HIImageViewSetImage(logo, image);
    // copyLogo() handed over a reference; it is given back once the view has the image.
    CFRelease(image);
    HIImageViewSetOpaque(logo, false);
    HIImageViewSetAlpha(logo, 1.0);
    // Below with no sibling named means below all siblings.
    HIViewSetZOrder(logo, kHIViewZOrderBelow, nullptr);
    HIViewSetVisible(logo, true);
}

void setText(ControlRef control, const std::string& text) {
    SetControlData(control, kControlEntireControl, kControlStaticTextTextTag,
                   static_cast<Size>(text.size()), text.data());
}

// Turns a written-out \n or \r into the character. Any other backslash stays as it is, also one at
// the very end: "a\nb" written with four characters becomes three, while "a\tb" keeps all four.
std::string unescaped(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 'n' || text[i + 1] == 'r')) {
            // The increment steps onto the letter, and the loop's own increment then passes it.
            out += text[++i] == 'n' ? '\n' : '\r';
            continue;
        }
        out += text[i];
    }
    return out;
}

void setTitle(WindowRef window, const std::string& text) {
    Str255 title{};
    // A Pascal string keeps its length in byte 0, so 255 characters are the most it can hold; a
    // longer text is cut there.
    title[0] = static_cast<unsigned char>(std::min<std::size_t>(text.size(), 255));
    std::copy_n(text.begin(), title[0], title + 1);
    SetWTitle(window, title);
}

} // namespace

// Takes the bytes from the highest to the lowest: 0x666C7368 gives 'f', 'l', 's', 'h'.
std::string commandName(UInt32 command) {
    std::string name;
    for (int shift = 24; shift >= 0; shift -= 8)
        name += static_cast<char>((command >> shift) & 0xFF);
    return name;
}

CGImageRef copyLogo() {
    CFURLRef url = CFBundleCopyResourceURL(CFBundleGetMainBundle(), CFSTR("FWHALVENLogo"),
                                           CFSTR("png"), nullptr);
    CGDataProviderRef provider = CGDataProviderCreateWithURL(url);
    // Each object is released as soon as the next one has been made from it, so only the image is
    // left for the caller.
    CFRelease(url);
    CGImageRef image =
        CGImageCreateWithPNGDataProvider(provider, nullptr, true, kCGRenderingIntentDefault);
    CFRelease(provider);
    return image;
}

void setLog(std::FILE* file) {
    std::lock_guard lock(logMutex);
    logFile = file;
}

void say(const std::string& line) {
    std::lock_guard lock(logMutex);
    // The line break is joined on first, so the whole line goes out in one call.
    std::fputs((line + "\n").c_str(), logFile);
    std::fflush(logFile);
}

bool isBusy() {
    return busy;
}

WindowRef openWindow(ExitWhileBusy exit) {
    IBNibRef nib = nullptr;
    WindowRef window = nullptr;
    OSStatus status = CreateNibReference(CFSTR("halven_nib"), &nib);
    // The first failing step skips those after it, and its status is the one reported.
    if (status == noErr)
        status = SetMenuBarFromNib(nib, CFSTR("MenuBar"));
    if (status == noErr)
        status = CreateWindowFromNib(nib, CFSTR("MainWindow"), &window);
    DisposeNibReference(nib);
    if (status != noErr) {
        say("no window: " + std::to_string(status));
        return nullptr;
    }
    showLogo(window);
    setText(findControl(window, "stxt:2"), "Device not detected.");
    ControlRef progressBar = findControl(window, "prgb:4");
    SetControlMinimum(progressBar, 0);
    SetControlMaximum(progressBar, 112);
    SetControlValue(progressBar, 0);

    // Stored before the handlers are installed, so the first command already sees the chosen
    // behaviour.
    exitWhileBusy = exit;
    const EventTypeSpec commandEvent{kEventClassCommand, kEventCommandProcess};
    const EventTypeSpec closedEvent{kEventClassWindow, kEventWindowClosed};
    InstallEventHandler(GetWindowEventTarget(window), onCommand, 1, &commandEvent, nullptr,
                        nullptr);
    InstallEventHandler(GetWindowEventTarget(window), onWindowClosed, 1, &closedEvent, nullptr,
                        nullptr);
    return window;
}

ControlRef findControl(WindowRef window, const std::string& builderId) {
    const auto identifier =
        platform::toolbox::InterfaceDescription::identifierFromObjectId(builderId);
    ControlRef control = nullptr;
    // An id that cannot be parsed never reaches the toolbox, and the result stays null.
    if (identifier)
        GetControlByID(window, &*identifier, &control);
    return control;
}

bool applyLine(WindowRef window, const std::string& line, TextEscapes escapes) {
    std::istringstream words(line);
    std::string verb, target;
    words >> verb;
    // "title" and "busy" name no control, so they are dealt with before a target is read and
    // looked up.
    if (verb == "title") {
        // "title " has six characters. Cutting the line there, instead of reading words, keeps the
        // spaces inside the title; "title" alone clears it.
        setTitle(window, line.size() > 6 ? line.substr(6) : std::string());
        return true;
    }
    if (verb == "busy") {
        int on = 0;
        // Without a readable number this leaves 0, so a bare "busy" means not busy.
        words >> on;
        busy = on != 0;
        return true;
    }
    words >> target;
    ControlRef control = findControl(window, target);
    if (!control)
        return false;
    if (verb == "text") {
        // For "text stxt:2 Hi" this is 4 + 1 + 6 + 1 = 12, where "Hi" begins. The sum counts on
        // exactly one space after the verb and one after the control.
        const std::size_t at = verb.size() + 1 + target.size() + 1;
        const std::string text = line.size() > at ? line.substr(at) : std::string();
        setText(control, escapes == TextEscapes::breakLines ? unescaped(text) : text);
        return true;
    }
    int number = 0;
    // The verbs below all need a number, so a line without one is refused before anything changes.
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

} // namespace probe
