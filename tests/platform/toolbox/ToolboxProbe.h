#pragma once

// What the front ends' probe programs (gtk/GtkProbe.cpp, terminal/TerminalProbe.cpp) and tests
// share: the updater's window as it is set up at start, the handlers that report its events,
// and the change lines a check sends to a probe.
#include "platform/toolbox/Toolbox.h"

#include <cstdio>
#include <string>

namespace probe {

// The text of a four-character command: 'flsh' is "flsh".
[[nodiscard]] std::string commandName(UInt32 command);

// The logo decoded from the bundle's FWHALVENLogo.png (null when it cannot be); the caller
// releases it.
[[nodiscard]] CGImageRef copyLogo();

// Where say() writes: standard output until a probe names another file.
void setLog(std::FILE* file);
// One line to the log, whole and flushed, from any thread.
void say(const std::string& line);

// Set by the change line "busy 1": an update "runs", and closing the window does not quit.
[[nodiscard]] bool isBusy();

// What the 'exit' command does while busy.
enum class ExitWhileBusy { quits, waits };

// The main window from the interface description, with the logo, "Device not detected." and
// an empty progress bar of 112 steps; it reports every command ("command flsh") and every
// window-closed event ("closed", "closed busy") with say(). Not shown yet. Null, after saying
// "no window: <status>", when it cannot be made.
[[nodiscard]] WindowRef openWindow(ExitWhileBusy exit);

// The control with the builder id `builderId` ("stxt:2"), or null.
[[nodiscard]] ControlRef findControl(WindowRef window, const std::string& builderId);

// How the text of a "text" line reaches the control.
enum class TextEscapes {
    kept,       // as written
    breakLines, // "\n" and "\r" written out become the characters
};

// Applies one change line:
//
//   text <control> <text>     the control's text (the rest of the line)
//   title <text>              the window title
//   enable <control> 0|1
//   show <control> 0|1
//   value <control> <number>  a progress bar's position (range 0 to 112)
//   busy 0|1
//
// False when the line names nothing a probe knows.
[[nodiscard]] bool applyLine(WindowRef window, const std::string& line, TextEscapes escapes);

} // namespace probe
