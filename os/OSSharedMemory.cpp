#include "os/OSSharedMemory.h"

#include <mutex>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace {

// The main thread and the worker both set and clear the flag; every use of the one instance,
// and the probe that briefly creates the same segment, goes through this lock. Declared first
// so it outlives the instance at exit.
constinit std::mutex flagLock;
constinit OSSharedMemory _OSSharedMemory;

} // namespace

OSSharedMemory::~OSSharedMemory() {
    close();
}

bool OSSharedMemory::open(int key, unsigned long size, bool create, bool exclusive) {
    close();
    // No permission bits: the segment's existence is the signal. The access flag of the original
    // System V form has no Linux meaning (its bit would ask for SHM_NORESERVE) and is left out.
    int flags = 0;
    if (create)
        flags |= IPC_CREAT;
    if (exclusive)
        flags |= IPC_EXCL;
    segmentId = shmget(key, size, flags);
    return isOpen();
}

void OSSharedMemory::close() {
    if (!isOpen())
        return;
    shmctl(segmentId, IPC_RMID, nullptr);
    segmentId = -1;
}

bool OSSharedMemory::isOpen() const {
    return segmentId != -1;
}

bool fwupdateRegister() {
    const std::lock_guard lock(flagLock);
    if (_OSSharedMemory.isOpen())
        return true;
    return _OSSharedMemory.open(fwUpdaterFlagKey, fwUpdaterFlagSize, true, true);
}

void fwupdateUnRegister() {
    const std::lock_guard lock(flagLock);
    _OSSharedMemory.close();
}

bool fwUpdaterActive() {
    const std::lock_guard lock(flagLock);
    OSSharedMemory probe;
    const bool created = probe.open(fwUpdaterFlagKey, fwUpdaterFlagSize, true, true);
    probe.close();
    return !created;
}
