#pragma once

#include "app/FWUpdateHistory.h"

#include <memory>
#include <string>

// Completes the update history's late returns: every updater (window, terminal, command line,
// `list` included) tells it each device it sees between updates, and a record of that device left
// not-returned becomes confirmed-late when the device runs the record's image
// (FWUpdateHistory::completeLateReturn). The file is read and rewritten on a thread of its own,
// started with the first sighting, so that a history that keeps it waiting never holds up a
// device's adoption or an update.
class FWLateReturns {
public:
    explicit FWLateReturns(FWUpdateHistory history);
    // Waits for the sightings told to be settled, at most the history's append wait; a thread
    // still waiting for the file then goes on by itself while the process lives.
    ~FWLateReturns();
    FWLateReturns(const FWLateReturns&) = delete;
    FWLateReturns& operator=(const FWLateReturns&) = delete;

    // Any thread, never waits for the file: the device of serial number `serial` (none: nothing
    // to match) runs `firmware` (versionWithLetter) now.
    void deviceSeen(const std::string& serial, const std::string& firmware);

private:
    struct Queue;
    FWUpdateHistory history_;
    std::shared_ptr<Queue> queue_;
};
