#include "driver/DriverBackend.h"
#include "driver/wire/WireLimits.h"
#include "platform/iokit/socket/SocketDriverClient.h"

namespace platform::iokit {

// The updater executables reach the emulated driver daemon at its standard place.
DriverBackend& driverBackend() {
    static SocketDriverClient client(
        posix::SocketDirectory::standard(driver::wire::kDaemonFolderName));
    return client;
}

} // namespace platform::iokit
