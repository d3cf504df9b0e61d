#include "app/UpdaterNames.h"

#include "os/OSSharedMemory.h"
#include "platform/Translation.h"

#include <cstdio>
#include <string>

namespace {

// The installed programs register under the desktop ID. A test's program, on a flag key of its
// own, takes an ID made from that key, so that it never meets an installed updater's window or
// the window of a test running beside it, while the updaters of one test still meet.
std::string applicationId() {
    const int key = fwUpdaterFlagKey();
    if (key == fwUpdaterMachineFlagKey)
        return RK_APPLICATION_ID;
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".Key%08X", static_cast<unsigned>(key));
    return std::string(RK_APPLICATION_ID) + suffix;
}

} // namespace

const ApplicationNames& updaterNames() {
    static const std::string id = applicationId();
    static const ApplicationNames names{RK_UPDATER_NAME,
                                        RK_APPLICATION_ID,
                                        RK_TERMINAL_UPDATER,
                                        id.c_str(),
                                        N_("RK-7700 Firmware Updater"),
                                        RK_VERSION,
                                        RK_HOMEPAGE,
                                        RK_LICENSE};
    return names;
}
