#include "driver/DriverBackend.h"
#include "driver/wire/WireLimits.h"
#include "platform/iokit/socket/SocketDriverClient.h"

// The updater executables reach the emulated driver daemon at its standard place.
driver::DriverBackend& driver::driverBackend() {
    static platform::iokit::SocketDriverClient client(
        platform::posix::SocketDirectory::standard(wire::kDaemonFolderName));
    return client;
}
