#pragma once

#include "app/FWUpdateRecord.h"

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <vector>

// The update history: one JSON line per update attempt of every updater of this user, in the file
// `file`, oldest first. Several updaters may append at once: each record is one write of its whole
// line to the file opened for appending, and every change of the file is made under an exclusive
// lock of its folder (flock), so that trimming never loses a record that another appended. A
// reader needs no lock: the file is only ever appended to or replaced whole (rename).
//
// The file is streamed, never held whole: reading and trimming take the same small amount of
// memory whatever the file's size or its lines' length. A file that is not a regular one (a FIFO,
// a device, a directory) is never opened for blocking I/O: it is refused with one line on the
// error stream. A history that is a symbolic link stays one: it is read and appended through, and
// a trim replaces the file it points to, in that file's folder.
class FWUpdateHistory {
public:
    // The file keeps the last this many lines.
    static constexpr std::size_t kKeptRecords = 1000;
    // A record's line is a few hundred bytes; a longer line than this is no record, and is
    // skipped without being held.
    static constexpr std::size_t kMaxLineBytes = 64 * 1024;
    // A record nests one object in another; JSON nested deeper than this is no record either.
    static constexpr int kMaxDepth = 8;
    // How long an append keeps the update waiting for the file (its lock held by another program,
    // a slow disk) before the update goes on without it.
    static constexpr std::chrono::milliseconds kAppendWait{5000};

    explicit FWUpdateHistory(std::filesystem::path file,
                             std::chrono::milliseconds appendWait = kAppendWait);

    // $XDG_STATE_HOME/rk7700-updater/history.jsonl, with ~/.local/state for XDG_STATE_HOME when
    // that is unset, empty or not an absolute path.
    [[nodiscard]] static std::filesystem::path defaultFile();

    // Any thread. Appends `record` as one line and flushes it to the file, making the folder if
    // needed, then drops the oldest lines beyond kKeptRecords. Returns within `appendWait`: false,
    // with one line on `errors` naming the file and the reason, when the record could not be
    // written in that time (a write still waiting then goes on by itself while the process
    // lives); never throws.
    bool append(const FWUpdateRecord& record, std::FILE* errors) const;

    // Hands each record to `each`, oldest first; a missing file holds none. Lines that are not
    // records (damaged, cut short, too long, too deeply nested, or written by something else) are
    // skipped, and counted in one line on `errors` that names the first of them.
    void forEachRecord(const std::function<void(const FWUpdateRecord&)>& each,
                       std::FILE* errors) const;
    // Any thread; may wait for the file's lock. The device of serial number `serial` has been seen
    // running `firmware` (versionWithLetter) at `seen`: when the newest record of that serial is
    // not-returned and its image is `firmware`, that record becomes confirmed-late, with `seen`
    // as its seenLate and `firmware` as its firmwareAfter; otherwise nothing changes. The file is
    // rewritten whole under the folder's lock (every other line kept byte for byte) and replaces
    // the old one, so that a record is completed once however many updaters see the device.
    // True when this call completed a record; trouble is one line on `errors`.
    bool completeLateReturn(const std::string& serial, const std::string& firmware,
                            std::chrono::system_clock::time_point seen, std::FILE* errors) const;
    // The records, oldest first, as forEachRecord finds them.
    [[nodiscard]] std::vector<FWUpdateRecord> read(std::FILE* errors) const;

    [[nodiscard]] const std::filesystem::path& file() const { return file_; }
    [[nodiscard]] std::chrono::milliseconds appendWait() const { return appendWait_; }

private:
    std::filesystem::path file_;
    std::chrono::milliseconds appendWait_;
};
