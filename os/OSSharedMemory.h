#pragma once

// One System V shared-memory segment, held by its existence alone: the wrapper never attaches
// to it, and `close` removes it from the system rather than detaching.
class OSSharedMemory {
public:
    constexpr OSSharedMemory() = default;
    virtual ~OSSharedMemory();

    OSSharedMemory(const OSSharedMemory&) = delete;
    OSSharedMemory& operator=(const OSSharedMemory&) = delete;

    // Removes a segment this object already holds, then gets the segment under `key`, creating
    // it if `create` is set and failing if it exists when `exclusive` is set. The segment has no
    // permission bits. Any failure leaves the object closed and returns false.
    [[nodiscard]] bool open(int key, unsigned long size, bool create, bool exclusive);
    // Removes the segment if this object holds one.
    void close();
    [[nodiscard]] bool isOpen() const;

private:
    int segmentId = -1;
};

// The updater-active flag: a segment under this key exists exactly while an updater holds it
// (or a holder ended without removing it). Other programs of the driver package probe it.
// Defined by the one flag-key library linked into each executable that uses the flag:
// os_flag_key gives the machine's key 0x66777570 ("fwup"), os_flag_key_test gives the tests'
// programs keys of their own (os/testflagkey/TestFlagKey.h), so that tests run side by side.
[[nodiscard]] int fwUpdaterFlagKey();
// The key of the installed programs, which os_flag_key gives.
inline constexpr int fwUpdaterMachineFlagKey = 0x66777570; // "fwup"
inline constexpr unsigned long fwUpdaterFlagSize = 256;

// Sets the flag for this process: true if this process holds it afterwards, false if another
// live process holds it or the segment cannot be created. A segment whose creator has ended (a
// killed or crashed updater) is removed first, so that it does not block every later updater.
// Another program's probe may hold the segment for a moment: a live holder's key is tried again
// for up to 0.1 s before it counts as held. Safe to call from any thread.
bool fwupdateRegister();
// Clears the flag if this process holds it. Safe to call from any thread.
void fwupdateUnRegister();
// True if some process holds the flag: the segment exists, or whether it does cannot be told.
[[nodiscard]] bool fwUpdaterActive();

// Who holds the flag: nobody (no segment, or one whose creator has ended), this process, or
// another live process.
enum class FlagHolder { nobody, thisProcess, anotherProcess };
[[nodiscard]] FlagHolder fwUpdaterHolder();
