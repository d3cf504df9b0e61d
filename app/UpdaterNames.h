#pragma once

#include "platform/ApplicationNames.h"

// The names the updaters go by, which they hand to the platform at start (startApplication): the
// text domain and the folder of installed resources, the desktop's ID, the terminal updater that
// the window's updater offers when no display opens, the window's application ID and what its
// About window tells.
[[nodiscard]] const ApplicationNames& updaterNames();
