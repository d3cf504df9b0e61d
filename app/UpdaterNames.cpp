/*
 * Fills the one shared set of names from RK_ macros.
 */
#include "app/UpdaterNames.h"

const ApplicationNames kUpdaterNames{RK_UPDATER_NAME, RK_APPLICATION_ID, RK_TERMINAL_UPDATER};
