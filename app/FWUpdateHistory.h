#pragma once

#include "app/FWUpdateRecord.h"

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <vector>

// The update history: one JSON line per update attempt of every updater of this user, in the file
// `file`, oldest first. Several updaters may append at once: each record is one write of its whole
// line to the file opened for appending, and every change of the file is made under an exclusive
// lock of its folder (flock), so that trimming never loses a record that another appended. A
// reader needs no lock: the file is only ever appended to or replaced whole (rename).
class FWUpdateHistory {
public:
    // The file keeps the last this many lines.
    static constexpr std::size_t kKeptRecords = 1000;

    explicit FWUpdateHistory(std::filesystem::path file);

    // $XDG_STATE_HOME/rk7700-updater/history.jsonl, with ~/.local/state for XDG_STATE_HOME when
    // that is unset, empty or not an absolute path.
    [[nodiscard]] static std::filesystem::path defaultFile();

    // Any thread. Appends `record` as one line and flushes it to the file, making the folder if
    // needed, then drops the oldest lines beyond kKeptRecords. False, with one line on `errors`
    // naming the file and the reason, when the record could not be written; never throws.
    bool append(const FWUpdateRecord& record, std::FILE* errors) const;

    // The records, oldest first; a missing file holds none. A line that is not a record (damaged,
    // cut short, or written by something else) is skipped with one line on `errors` naming it.
    [[nodiscard]] std::vector<FWUpdateRecord> read(std::FILE* errors) const;

    [[nodiscard]] const std::filesystem::path& file() const { return file_; }

private:
    bool appendLine(const std::string& line, std::string& trouble) const;
    bool trim(std::string& trouble) const;

    std::filesystem::path file_;
};
