#pragma once

#include "platform/ApplicationNames.h"

// The names the updaters go by, which they hand to the platform at start (startApplication): the
// text domain and the folder of installed resources, the desktop's ID, and the terminal updater
// that the window's updater offers when no display opens.
extern const ApplicationNames kUpdaterNames;
