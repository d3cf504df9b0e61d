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
#include "tests/platform/toolbox/ToolboxProbe.h"

#include <chrono>
#include <iostream>
#include <string>
#include <thread>

namespace {

void changeFromStandardInput(WindowRef window) {
    std::string line;
    while (std::getline(std::cin, line)) {
        const bool known = probe::applyLine(window, line, probe::TextEscapes::kept);
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        probe::say(known ? "changed " + std::to_string(std::chrono::nanoseconds(now).count())
                         : "unknown " + line);
    }
}

} // namespace

int main() {
    WindowRef window = probe::openWindow(probe::ExitWhileBusy::quits);
    if (!window)
        return 1;
    // As in the updater: the firmware list is never shown.
    HideControl(probe::findControl(window, "popb:5"));
    ShowWindow(window);

    std::thread changer(changeFromStandardInput, window);
    probe::say("ready");
    RunApplicationEventLoop();
    probe::say("quit");
    changer.join();
    return 0;
}
