/*
 * Tests the updater flag, which is a System V shared memory segment under a known key, and the
 * class that opens such segments. What the functions report is checked against the kernel's own
 * table through findSegment. Helper processes play the other updaters and probing programs,
 * because holding the flag is a matter between processes. The flag tests run only when the key is
 * free at the start, and they remove no segment except their own or one left by a helper they
 * killed.
 */
#include "os/OSSharedMemory.h"

#include "tests/os/FlagProbeProcess.h"
#include "tests/support/CaseName.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

struct Segment {
    int id = -1;
    unsigned permissions = 0;
    unsigned long size = 0;
    pid_t creator = 0;
};

// Read from the kernel's table rather than with IPC_STAT, which a segment without permission
// bits refuses to anyone but its owner's privileged peers.
std::optional<Segment> findSegment(int key) {
    std::ifstream table("/proc/sysvipc/shm");
    std::string line;
    // The first line holds the column titles.
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        // Read into a wider type and cut to int for the comparison, so a key with its top bit set
        // matches whether it is printed as signed or unsigned.
        long long segmentKey = 0;
        Segment segment;
        std::string permissions;
        fields >> segmentKey >> segment.id >> permissions >> segment.size >> segment.creator;
        if (fields && static_cast<int>(segmentKey) == key) {
            // The table prints the permission bits in octal.
            segment.permissions = static_cast<unsigned>(std::stoul(permissions, nullptr, 8));
            return segment;
        }
    }
    return std::nullopt;
}

void removeSegment(const Segment& segment) {
    shmctl(segment.id, IPC_RMID, nullptr);
}

// Closes the helper's input and waits for it to end, so its effect on the flag is complete on
// return. The result is -1 if it did not exit normally, which equals neither probeTrue nor
// probeFalse.
int runProbe(const char* mode) {
    return FlagProbeProcess(mode).finish();
}

// Every test starts with no segment under the key. A segment there belongs to some other program
// (or was left by one that died); it is never touched.
class UpdaterFlag : public ::testing::Test {
protected:
    void SetUp() override {
        if (findSegment(fwUpdaterFlagKey()))
            GTEST_SKIP() << "a segment under this test's updater flag key " << std::hex
                         << std::showbase << fwUpdaterFlagKey()
                         << " is held by another program; if it is stale, remove it with "
                            "'ipcrm -M KEY'";
    }
    // Runs even when SetUp skipped the test, so it must tell a foreign segment from one left by a
    // killed helper. The creator decides, and the initial -1 matches no process.
    void TearDown() override {
        fwupdateUnRegister();
        if (const auto left = findSegment(fwUpdaterFlagKey());
            left && left->creator == killedHolder)
            removeSegment(*left);
    }

    pid_t killedHolder = -1;
};

TEST_F(UpdaterFlag, HeldByThisProcessFromRegisterToUnRegister) {
    // Releasing a flag that is not held must do no harm.
    fwupdateUnRegister();
    EXPECT_FALSE(fwUpdaterActive());
    EXPECT_FALSE(findSegment(fwUpdaterFlagKey())) << "a probe must not leave its segment behind";

    ASSERT_TRUE(fwupdateRegister());
    const auto held = findSegment(fwUpdaterFlagKey());
    ASSERT_TRUE(held);
    // The segment carries no access bits, since its existence alone is the flag.
    EXPECT_EQ(held->permissions, 0u);
    EXPECT_EQ(held->size, 256u);
    EXPECT_EQ(held->creator, getpid());

    // Registering again in the same process succeeds and keeps the segment, as the unchanged id
    // shows further down. The calls are not counted: one release ends both.
    EXPECT_TRUE(fwupdateRegister());
    EXPECT_TRUE(fwUpdaterActive());
    EXPECT_EQ(runProbe("active"), probeTrue);
    // The refused helper must not remove this process's segment as it ends.
    EXPECT_EQ(runProbe("register"), probeFalse);
    const auto still = findSegment(fwUpdaterFlagKey());
    ASSERT_TRUE(still);
    EXPECT_EQ(still->id, held->id);

    fwupdateUnRegister();
    EXPECT_FALSE(findSegment(fwUpdaterFlagKey()));
    EXPECT_FALSE(fwUpdaterActive());
    EXPECT_EQ(runProbe("active"), probeFalse);
}

TEST_F(UpdaterFlag, AnotherHolderBlocksRegisterUntilItEnds) {
    FlagProbeProcess holder("hold");
    // report() waits for the helper's character, so the helper has finished registering before the
    // table is read.
    ASSERT_EQ(holder.report(), '1');
    const auto held = findSegment(fwUpdaterFlagKey());
    ASSERT_TRUE(held);
    EXPECT_EQ(held->creator, holder.processId());

    EXPECT_FALSE(fwupdateRegister()) << "a live holder's segment must never be removed";
    EXPECT_TRUE(fwUpdaterActive());
    EXPECT_EQ(fwUpdaterHolder(), FlagHolder::anotherProcess);

    EXPECT_EQ(holder.finish(), probeTrue);
    EXPECT_FALSE(findSegment(fwUpdaterFlagKey())) << "ending normally must release the flag";
    EXPECT_TRUE(fwupdateRegister());
}

// A neighbour that probes the flag all the time never keeps an updater from setting it, nor lets
// one take the neighbour's probe for another updater.
TEST_F(UpdaterFlag, ANeighboursProbesNeverKeepItFromBeingSet) {
    FlagProbeProcess neighbour("probing");
    ASSERT_EQ(neighbour.report(), '1');
    int refused = 0;
    for (int round = 0; round < 500; ++round) {
        // The neighbour probes as this process registers.
        ASSERT_TRUE(neighbour.send());
        // Counted without stopping, so that a failure shows how many of the 500 registers were
        // refused.
        refused += fwupdateRegister() ? 0 : 1;
        fwupdateUnRegister();
    }
    EXPECT_EQ(refused, 0) << "of 500 registers";
    EXPECT_EQ(neighbour.finish(), probeTrue);
}

TEST_F(UpdaterFlag, ASegmentLeftByAKilledHolderIsTakenOverByTheNextRegister) {
    FlagProbeProcess holder("hold");
    ASSERT_EQ(holder.report(), '1');
    // Saved first, because kill() resets the helper's process id to -1. TearDown needs it to
    // remove the segment if a check below fails.
    killedHolder = holder.processId();
    // SIGKILL leaves the helper no chance to release the flag. kill() also waits for the process,
    // so no zombie keeps its id in use.
    holder.kill();

    const auto left = findSegment(fwUpdaterFlagKey());
    ASSERT_TRUE(left);
    EXPECT_EQ(left->creator, killedHolder);
    EXPECT_TRUE(fwUpdaterActive()) << "other programs' probes still see the segment";
    EXPECT_EQ(fwUpdaterHolder(), FlagHolder::nobody) << "a holder that has ended holds nothing";

    ASSERT_TRUE(fwupdateRegister()) << "a stale segment must not block every later updater";
    const auto taken = findSegment(fwUpdaterFlagKey());
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->creator, getpid());
    EXPECT_EQ(fwUpdaterHolder(), FlagHolder::thisProcess);
}

// Either thread may clear the flag between the other's two calls. Each register must still
// succeed, and after both threads have made their last release no segment may remain.
TEST_F(UpdaterFlag, TwoThreadsSettingAndClearingItNeverLoseTheSegment) {
    std::atomic<int> failedRegisters{0};
    const auto setAndClear = [&] {
        for (int round = 0; round < 300; ++round) {
            if (!fwupdateRegister())
                ++failedRegisters;
            fwupdateUnRegister();
        }
    };
    std::thread worker(setAndClear);
    setAndClear();
    worker.join();

    EXPECT_EQ(failedRegisters, 0);
    EXPECT_FALSE(findSegment(fwUpdaterFlagKey()));
}

// A segment under a key of this test run's own, made directly, standing in for one that another
// program created.
class ScratchSegment {
public:
    // The low 16 bits of the process id keep test processes apart: 0x12345 gives 0x524b2345. Ids
    // that differ only above those bits would share a key, so the tests check that it is free.
    static int key() { return 0x524b0000 | (getpid() & 0xffff); }

    // IPC_EXCL makes this fail when the key is taken, so the object does not adopt another
    // program's segment.
    ScratchSegment() : id(shmget(key(), 256, IPC_CREAT | IPC_EXCL | 0600)) {}
    ~ScratchSegment() {
        // The tested object may already have removed the segment, so the table is asked first.
        if (findSegment(key()))
            shmctl(id, IPC_RMID, nullptr);
    }
    ScratchSegment(const ScratchSegment&) = delete;
    ScratchSegment& operator=(const ScratchSegment&) = delete;

    bool made() const { return id != -1; }

private:
    int id;
};

struct OpenCase {
    const char* name;
    bool exists;
    unsigned long size;
    bool create;
    bool exclusive;
    bool opens;
};

void PrintTo(const OpenCase& c, std::ostream* out) {
    *out << c.name;
}

class OSSharedMemoryOpen : public ::testing::TestWithParam<OpenCase> {};

TEST_P(OSSharedMemoryOpen, OpensAsTheFlagsSayAndCloseRemovesOnlyWhatItHolds) {
    const OpenCase& c = GetParam();
    ASSERT_FALSE(findSegment(ScratchSegment::key())) << "scratch key in use";
    // Lives until the end of the test, so the segment is removed even if a check fails.
    std::optional<ScratchSegment> existing;
    if (c.exists) {
        ASSERT_TRUE(existing.emplace().made());
    }

    OSSharedMemory memory;
    EXPECT_EQ(memory.open(ScratchSegment::key(), c.size, c.create, c.exclusive), c.opens);
    EXPECT_EQ(memory.isOpen(), c.opens);
    memory.close();
    EXPECT_FALSE(memory.isOpen());
    // A successful open makes close() remove the segment even if another program created it. One
    // remains only where it existed and the open failed, as when 512 bytes are asked of a segment
    // of 256.
    EXPECT_EQ(findSegment(ScratchSegment::key()).has_value(), c.exists && !c.opens);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OSSharedMemoryOpen,
    ::testing::Values(OpenCase{"MissingWithoutCreate", false, 256, false, false, false},
                      OpenCase{"MissingCreatedExclusively", false, 256, true, true, true},
                      OpenCase{"MissingWithSizeZero", false, 0, true, true, false},
                      OpenCase{"ExistingCreatedExclusively", true, 256, true, true, false},
                      OpenCase{"ExistingWithCreate", true, 256, true, false, true},
                      OpenCase{"ExistingWithoutCreate", true, 256, false, false, true},
                      OpenCase{"ExistingTooSmall", true, 512, false, false, false}),
    test_support::CaseName());

TEST(OSSharedMemory, ReopeningRemovesTheHeldSegmentAndDestructionTheLast) {
    const int first = ScratchSegment::key();
    // Flips a bit above those taken from the process id, so this key cannot equal the first key of
    // another test process.
    const int second = first ^ 0x00010000;
    ASSERT_FALSE(findSegment(first));
    ASSERT_FALSE(findSegment(second));
    {
        OSSharedMemory memory;
        ASSERT_TRUE(memory.open(first, 256, true, true));
        // Opening another key gives up the held segment first, even though this open then fails
        // because nothing exists under the second key.
        EXPECT_FALSE(memory.open(second, 256, false, false));
        EXPECT_FALSE(memory.isOpen());
        EXPECT_FALSE(findSegment(first));

        ASSERT_TRUE(memory.open(second, 256, true, true));
    }
    EXPECT_FALSE(findSegment(second));
}

} // namespace
