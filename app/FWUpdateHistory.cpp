#include "app/FWUpdateHistory.h"

#include "app/FileKind.h"
#include "app/JsonText.h"
#include "platform/Translation.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace {

constexpr const char* kFolderName = "rk7700-updater";
constexpr const char* kFileName = "history.jsonl";
// What one read takes from the file.
constexpr std::size_t kChunkBytes = 64 * 1024;

// A file descriptor, closed with the object.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    [[nodiscard]] int get() const { return fd_; }
    [[nodiscard]] bool valid() const { return fd_ >= 0; }

private:
    int fd_;
};

// The history folder's lock, which every writer of the file takes first; held while this lives.
class FolderLock {
public:
    explicit FolderLock(const std::filesystem::path& folder)
        : folder_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC)),
          locked_(folder_.valid() && flock(folder_.get(), LOCK_EX) == 0) {}
    // False with errno telling why.
    [[nodiscard]] bool locked() const { return locked_; }

private:
    Descriptor folder_;
    bool locked_;
};

// The lines of a file, one at a time, read in chunks from the start with pread (so that a
// descriptor opened for appending serves as well). A line longer than kMaxLineBytes is passed over
// without being held.
class LineReader {
public:
    enum class Line { whole, overlong, end, failed };

    explicit LineReader(int fd) : fd_(fd), buffer_(kChunkBytes) {}

    // The next line, without its end, into `line`; `overlong` leaves `line` empty.
    Line next(std::string& line) {
        line.clear();
        bool overlong = false;
        bool started = false;
        lineStart_ = offset_ - static_cast<off_t>(end_ - begin_);
        for (;;) {
            if (begin_ == end_ && !fill()) {
                if (failed_)
                    return Line::failed;
                if (!started)
                    return Line::end;
                return overlong ? Line::overlong : Line::whole;
            }
            started = true;
            const char* from = buffer_.data() + begin_;
            const auto* newline = static_cast<const char*>(std::memchr(from, '\n', end_ - begin_));
            const std::size_t piece =
                newline != nullptr ? static_cast<std::size_t>(newline - from) : end_ - begin_;
            if (!overlong && line.size() + piece > FWUpdateHistory::kMaxLineBytes) {
                overlong = true;
                line.clear();
            }
            if (!overlong)
                line.append(from, piece);
            begin_ += piece;
            if (newline != nullptr) {
                ++begin_;
                return overlong ? Line::overlong : Line::whole;
            }
        }
    }

    // Where the line that `next` returned last begins.
    [[nodiscard]] off_t lineStart() const { return lineStart_; }

private:
    bool fill() {
        ssize_t got = 0;
        do
            got = ::pread(fd_, buffer_.data(), buffer_.size(), offset_);
        while (got < 0 && errno == EINTR);
        failed_ = got < 0;
        if (got <= 0)
            return false;
        begin_ = 0;
        end_ = static_cast<std::size_t>(got);
        offset_ += got;
        return true;
    }

    int fd_;
    std::vector<char> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    // The file's offset just after the buffer's end.
    off_t offset_ = 0;
    off_t lineStart_ = 0;
    bool failed_ = false;
};

// Any thread: strerror's buffer is shared.
std::string errnoText() {
    return std::system_category().message(errno);
}

std::string notRegularText(mode_t mode) {
    char text[128];
    std::snprintf(text, sizeof text, tr("it is %s, not a regular file"), fileKindText(mode));
    return text;
}

// The whole of `bytes` in one write; a short write (a full disk) is a failure.
bool writeWhole(int fd, const char* bytes, std::size_t size) {
    const ssize_t written = ::write(fd, bytes, size);
    if (written >= 0 && static_cast<std::size_t>(written) != size)
        errno = ENOSPC;
    return written >= 0 && static_cast<std::size_t>(written) == size;
}

// True when the file at `fd` is empty or ends with a line's end: a writer that died in the middle
// of its line leaves it without one, and the next line must not be glued to it.
bool endsWithNewline(int fd) {
    struct stat status {};
    if (fstat(fd, &status) != 0 || status.st_size == 0)
        return true;
    char last = 0;
    return pread(fd, &last, 1, status.st_size - 1) == 1 && last == '\n';
}

// The file that `file` names once its symbolic links are followed; `file` itself when they lead
// nowhere (a dangling link or a loop, which opening then refuses).
std::filesystem::path resolvedTarget(const std::filesystem::path& file) {
    std::error_code error;
    std::filesystem::path target = std::filesystem::weakly_canonical(file, error);
    return error ? file : target;
}

// Opens the regular file `path` (following no link) without blocking on it, or says why not. A
// file that is something else is refused before it is opened, and again after, in case it was
// swapped in between.
std::optional<int> openRegular(const std::filesystem::path& path, int flags, std::string& trouble) {
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
        trouble = notRegularText(status.st_mode);
        return std::nullopt;
    }
    const int fd =
        ::open(path.c_str(), flags | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        trouble = errnoText();
        return std::nullopt;
    }
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        trouble = notRegularText(status.st_mode);
        ::close(fd);
        return std::nullopt;
    }
    return fd;
}

// Copies what `from` holds from `offset` on to `to`, up to `end` (the file's end when negative).
bool copyFrom(int from, off_t offset, int to, off_t end = -1) {
    std::vector<char> chunk(kChunkBytes);
    for (;;) {
        const std::size_t want =
            end < 0 ? chunk.size()
                    : std::min(chunk.size(),
                               static_cast<std::size_t>(std::max<off_t>(end - offset, 0)));
        if (want == 0)
            return true;
        const ssize_t got = ::pread(from, chunk.data(), want, offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got == 0;
        if (!writeWhole(to, chunk.data(), static_cast<std::size_t>(got)))
            return false;
        offset += got;
    }
}

// Under the folder's lock: replaces the history file `target`, open at `fd`, by a new file beside
// it that `fill` writes, so that a reader sees either the old file or the new one, never a
// half-written one. The new file keeps the permissions the history had.
bool replaceFile(const std::filesystem::path& target, int fd, std::string& trouble,
                 const std::function<bool(int)>& fill) {
    struct stat status {};
    std::string scratch = target.string() + ".XXXXXX";
    const Descriptor out(mkostemp(scratch.data(), O_CLOEXEC));
    if (!out.valid()) {
        trouble = errnoText();
        return false;
    }
    if (fstat(fd, &status) != 0 || fchmod(out.get(), status.st_mode & 07777) != 0 ||
        !fill(out.get()) || fsync(out.get()) != 0 ||
        std::rename(scratch.c_str(), target.c_str()) != 0) {
        trouble = errnoText();
        ::unlink(scratch.c_str());
        return false;
    }
    return true;
}

// Under the folder's lock, on the history file `target` open at `fd`: the kept lines replace it.
// One pass finds where they begin: the start of each of the last kKeptRecords lines is
// remembered, in a ring.
bool trim(const std::filesystem::path& target, int fd, std::string& trouble) {
    std::vector<off_t> starts(FWUpdateHistory::kKeptRecords);
    std::size_t lines = 0;
    LineReader reader(fd);
    std::string line;
    for (LineReader::Line kind; (kind = reader.next(line)) != LineReader::Line::end; ++lines) {
        if (kind == LineReader::Line::failed) {
            trouble = errnoText();
            return false;
        }
        starts[lines % starts.size()] = reader.lineStart();
    }
    if (lines <= starts.size())
        return true;
    const off_t keptFrom = starts[lines % starts.size()];
    return replaceFile(target, fd, trouble, [&](int out) { return copyFrom(fd, keptFrom, out); });
}

// Appends `line` to the history `file` under its folder's lock, then trims it. False when the
// line was not written; `trouble` says why, or why the trim failed after it was.
bool appendLine(const std::filesystem::path& file, const std::string& line, std::string& trouble) {
    const std::filesystem::path folder = file.parent_path();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        trouble = error.message();
        return false;
    }
    const FolderLock folderLock(folder);
    if (!folderLock.locked()) {
        trouble = errnoText();
        return false;
    }
    const std::filesystem::path target = resolvedTarget(file);
    const std::optional<int> opened = openRegular(target, O_RDWR | O_APPEND | O_CREAT, trouble);
    if (!opened)
        return false;
    const Descriptor history(*opened);
    const std::string whole = endsWithNewline(history.get()) ? line : "\n" + line;
    if (!writeWhole(history.get(), whole.data(), whole.size()) || fdatasync(history.get()) != 0) {
        trouble = errnoText();
        return false;
    }
    trim(target, history.get(), trouble);
    return true;
}

// One append, shared by the caller that waits for it and the thread that does it.
struct AppendJob {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    bool written = false;
    std::string trouble;
};

// The record that `line` holds, if it is one; JSON nested deeper than a record is refused without
// being built.
std::optional<FWUpdateRecord> recordOfLine(const std::string& line) {
    bool tooDeep = false;
    const nlohmann::json json = nlohmann::json::parse(
        line,
        [&](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
            tooDeep = tooDeep || depth > FWUpdateHistory::kMaxDepth;
            return !tooDeep;
        },
        false);
    if (tooDeep)
        return std::nullopt;
    return recordFromJson(json);
}

// The newest record of a serial number in a history file: where its line begins and ends (without
// its line's end).
struct NewestRecord {
    off_t begin = 0;
    off_t end = 0;
    FWUpdateRecord record;
};

std::optional<NewestRecord> newestRecordOf(int fd, const std::string& serial) {
    std::optional<NewestRecord> newest;
    LineReader reader(fd);
    std::string line;
    for (LineReader::Line kind; (kind = reader.next(line)) != LineReader::Line::end;) {
        if (kind == LineReader::Line::failed)
            return std::nullopt;
        if (kind != LineReader::Line::whole)
            continue;
        if (std::optional<FWUpdateRecord> record = recordOfLine(line);
            record && record->serial == serial)
            newest = NewestRecord{reader.lineStart(),
                                  reader.lineStart() + static_cast<off_t>(line.size()), *record};
    }
    return newest;
}

bool awaitsLateReturn(const std::optional<NewestRecord>& newest, const std::string& firmware) {
    return newest && newest->record.outcome == FWUpdateOutcome::notReturned &&
           newest->record.image == firmware;
}

// Under no lock: whether the history `file` has a record for completeLateReturn to complete. Most
// sightings find none, and never wait for the lock.
bool lateReturnAwaited(const std::filesystem::path& file, const std::string& serial,
                       const std::string& firmware) {
    std::string trouble;
    const std::optional<int> opened = openRegular(resolvedTarget(file), O_RDONLY, trouble);
    if (!opened)
        return false;
    const Descriptor history(*opened);
    return awaitsLateReturn(newestRecordOf(history.get(), serial), firmware);
}

// The completion under the folder's lock: looks again, since another updater may have completed
// the record meanwhile, and rewrites the file with the record's line replaced.
bool completeUnderLock(const std::filesystem::path& file, const std::string& serial,
                       const std::string& firmware, std::chrono::system_clock::time_point seen,
                       std::string& trouble) {
    const FolderLock folderLock(file.parent_path());
    if (!folderLock.locked()) {
        trouble = errnoText();
        return false;
    }
    const std::filesystem::path target = resolvedTarget(file);
    const std::optional<int> opened = openRegular(target, O_RDONLY, trouble);
    if (!opened)
        return false;
    const Descriptor history(*opened);
    std::optional<NewestRecord> newest = newestRecordOf(history.get(), serial);
    if (!awaitsLateReturn(newest, firmware))
        return false;
    newest->record.outcome = FWUpdateOutcome::confirmedLate;
    newest->record.firmwareAfter = firmware;
    newest->record.seenLate = seen;
    const std::string line = jsonText(toJson(newest->record));
    return replaceFile(target, history.get(), trouble, [&](int out) {
        return copyFrom(history.get(), 0, out, newest->begin) &&
               writeWhole(out, line.data(), line.size()) &&
               copyFrom(history.get(), newest->end, out);
    });
}

} // namespace

FWUpdateHistory::FWUpdateHistory(std::filesystem::path file, std::chrono::milliseconds appendWait)
    : file_(std::move(file)), appendWait_(appendWait) {}

std::filesystem::path FWUpdateHistory::defaultFile() {
    const char* state = std::getenv("XDG_STATE_HOME");
    std::filesystem::path folder;
    if (state != nullptr && std::filesystem::path(state).is_absolute()) {
        folder = state;
    } else {
        const char* home = std::getenv("HOME");
        folder = std::filesystem::path(home != nullptr ? home : "") / ".local" / "state";
    }
    return folder / kFolderName / kFileName;
}

bool FWUpdateHistory::append(const FWUpdateRecord& record, std::FILE* errors) const {
    std::string line = jsonText(toJson(record)) + "\n";
    auto job = std::make_shared<AppendJob>();
    const auto work = [job, file = file_, line = std::move(line)] {
        std::string trouble;
        const bool written = appendLine(file, line, trouble);
        {
            const std::lock_guard lock(job->mutex);
            job->written = written;
            job->trouble = std::move(trouble);
            job->done = true;
        }
        job->finished.notify_all();
    };
    // On a thread of its own, so that a file that keeps it waiting never holds up the update.
    try {
        std::thread(work).detach();
    } catch (const std::system_error&) {
        work();
    }
    std::unique_lock lock(job->mutex);
    if (!job->finished.wait_for(lock, appendWait_, [&] { return job->done; })) {
        std::fprintf(errors,
                     tr("The update history %s cannot be written within %.1f s; the update goes "
                        "on without waiting for it\n"),
                     file_.c_str(), static_cast<double>(appendWait_.count()) / 1000.0);
        return false;
    }
    if (!job->trouble.empty())
        std::fprintf(errors, tr("The update history %s cannot be written: %s\n"), file_.c_str(),
                     job->trouble.c_str());
    return job->written;
}

void FWUpdateHistory::forEachRecord(const std::function<void(const FWUpdateRecord&)>& each,
                                    std::FILE* errors) const {
    struct stat status {};
    if (::stat(file_.c_str(), &status) != 0 && errno == ENOENT)
        return;
    std::string trouble;
    const auto cannotRead = [&] {
        std::fprintf(errors, tr("The update history %s cannot be read: %s\n"), file_.c_str(),
                     trouble.c_str());
    };
    // Links are followed here: the history may live elsewhere.
    const std::optional<int> opened = openRegular(resolvedTarget(file_), O_RDONLY, trouble);
    if (!opened) {
        cannotRead();
        return;
    }
    const Descriptor history(*opened);
    LineReader reader(history.get());
    std::string line;
    std::size_t number = 0;
    std::size_t damaged = 0;
    std::size_t firstDamaged = 0;
    for (LineReader::Line kind; (kind = reader.next(line)) != LineReader::Line::end;) {
        if (kind == LineReader::Line::failed) {
            trouble = errnoText();
            cannotRead();
            break;
        }
        ++number;
        if (kind == LineReader::Line::whole && line.empty())
            continue;
        const std::optional<FWUpdateRecord> record =
            kind == LineReader::Line::whole ? recordOfLine(line) : std::nullopt;
        if (record) {
            each(*record);
        } else if (damaged++ == 0) {
            firstDamaged = number;
        }
    }
    if (damaged != 0)
        std::fprintf(errors,
                     tr("%s: lines that are not records of the update history, skipped: %zu "
                        "(the first is line %zu)\n"),
                     file_.c_str(), damaged, firstDamaged);
}

bool FWUpdateHistory::completeLateReturn(const std::string& serial, const std::string& firmware,
                                         std::chrono::system_clock::time_point seen,
                                         std::FILE* errors) const {
    if (serial.empty() || firmware.empty() || !lateReturnAwaited(file_, serial, firmware))
        return false;
    std::string trouble;
    const bool completed = completeUnderLock(file_, serial, firmware, seen, trouble);
    if (!trouble.empty())
        std::fprintf(errors, tr("The update history %s cannot be written: %s\n"), file_.c_str(),
                     trouble.c_str());
    return completed;
}

std::vector<FWUpdateRecord> FWUpdateHistory::read(std::FILE* errors) const {
    std::vector<FWUpdateRecord> records;
    forEachRecord([&](const FWUpdateRecord& record) { records.push_back(record); }, errors);
    return records;
}
