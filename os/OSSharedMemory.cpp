#include "os/OSSharedMemory.h"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <thread>
#include <unistd.h>

namespace {

// The main thread and the worker both set and clear the flag; every use of the one instance,
// and the probe that briefly creates the same segment, goes through this lock. Declared first
// so it outlives the instance at exit.
constinit std::mutex flagLock;
constinit OSSharedMemory _OSSharedMemory;

// The clocks behind a process's start and a segment's creation tick in whole seconds and are
// read at different moments; a holder that started this much after its segment is still its
// creator.
constexpr std::time_t kClockSlackSeconds = 2;

// Another program's probe may create the segment and remove it again at once; a register that
// finds a live holder tries again this long, this far apart, before it counts the key as held.
constexpr auto kProbeMoment = std::chrono::milliseconds(100);
constexpr auto kRegisterRetryDelay = std::chrono::milliseconds(1);

struct SegmentRecord {
    int id = -1;
    pid_t creator = 0;
    std::time_t created = 0;
};

// From the kernel's table, which anyone may read, rather than with IPC_STAT, which a segment
// without permission bits refuses to all but privileged callers.
std::optional<SegmentRecord> findSegment(int key) {
    std::ifstream table("/proc/sysvipc/shm");
    std::string line;
    std::getline(table, line); // the column names
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        long long segmentKey = 0;
        SegmentRecord record;
        std::string skipped;
        // key shmid perms size cpid lpid nattch uid gid cuid cgid atime dtime ctime
        fields >> segmentKey >> record.id >> skipped >> skipped >> record.creator;
        for (int column = 0; column < 8; ++column)
            fields >> skipped;
        fields >> record.created;
        if (fields && static_cast<int>(segmentKey) == key)
            return record;
    }
    return std::nullopt;
}

std::optional<std::time_t> bootTime() {
    std::ifstream stat("/proc/stat");
    std::string name;
    std::time_t value = 0;
    while (stat >> name) {
        if (name == "btime" && stat >> value)
            return value;
        stat.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return std::nullopt;
}

// When process `pid` started, in seconds since the epoch; nothing once it has ended (a zombie
// has ended: it holds nothing any more).
std::optional<std::time_t> processStart(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(file, stat))
        return std::nullopt;
    // The command name in parentheses may hold anything, spaces and parentheses included.
    const std::size_t nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos)
        return std::nullopt;
    std::istringstream fields(stat.substr(nameEnd + 1));
    std::string state;
    fields >> state;
    std::string skipped;
    for (int field = 0; field < 18; ++field) // ppid up to itrealvalue
        fields >> skipped;
    unsigned long long startTicks = 0;
    fields >> startTicks;
    const std::optional<std::time_t> boot = bootTime();
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    if (!fields || state == "Z" || state == "X" || !boot || ticksPerSecond <= 0)
        return std::nullopt;
    return *boot +
           static_cast<std::time_t>(startTicks / static_cast<unsigned long long>(ticksPerSecond));
}

// The segment's creator still runs: its process exists and is not a later process that was
// given the same process id.
bool creatorAlive(const SegmentRecord& segment) {
    const std::optional<std::time_t> started = processStart(segment.creator);
    return started && *started <= segment.created + kClockSlackSeconds;
}

// What holds the flag's key once a create has found it taken.
enum class TakenKey { freed, liveHolder, stuck };

// Under flagLock. Removes a segment that a process left behind when it ended without clearing the
// flag: freed when the key holds no segment now, stuck when a stale one cannot be removed.
TakenKey freeStaleKey() {
    const std::optional<SegmentRecord> segment = findSegment(fwUpdaterFlagKey());
    if (!segment)
        return TakenKey::freed;
    if (creatorAlive(*segment))
        return TakenKey::liveHolder;
    const bool removed =
        shmctl(segment->id, IPC_RMID, nullptr) == 0 || errno == EINVAL || errno == EIDRM;
    return removed ? TakenKey::freed : TakenKey::stuck;
}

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
    const auto until = std::chrono::steady_clock::now() + kProbeMoment;
    while (!_OSSharedMemory.open(fwUpdaterFlagKey(), fwUpdaterFlagSize, true, true)) {
        if (errno != EEXIST)
            return false;
        const TakenKey taken = freeStaleKey();
        if (taken == TakenKey::stuck || std::chrono::steady_clock::now() >= until)
            return false;
        if (taken == TakenKey::liveHolder)
            std::this_thread::sleep_for(kRegisterRetryDelay);
    }
    return true;
}

void fwupdateUnRegister() {
    const std::lock_guard lock(flagLock);
    _OSSharedMemory.close();
}

// Looks the segment up without creating it: a probe that created it, even for a moment, would
// keep an updater starting then from setting the flag.
bool fwUpdaterActive() {
    const std::lock_guard lock(flagLock);
    return shmget(fwUpdaterFlagKey(), 0, 0) != -1 || errno != ENOENT;
}

FlagHolder fwUpdaterHolder() {
    const std::lock_guard lock(flagLock);
    if (_OSSharedMemory.isOpen())
        return FlagHolder::thisProcess;
    const std::optional<SegmentRecord> segment = findSegment(fwUpdaterFlagKey());
    return segment && creatorAlive(*segment) ? FlagHolder::anotherProcess : FlagHolder::nobody;
}
