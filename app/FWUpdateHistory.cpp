#include "app/FWUpdateHistory.h"

#include "platform/Translation.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kFolderName = "rk7700-updater";
constexpr const char* kFileName = "history.jsonl";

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

std::string errnoText() {
    return std::strerror(errno);
}

// The whole of `bytes` in one write; a short write (a full disk) is a failure.
bool writeWhole(int fd, const std::string& bytes) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written >= 0 && static_cast<std::size_t>(written) != bytes.size())
        errno = ENOSPC;
    return written >= 0 && static_cast<std::size_t>(written) == bytes.size();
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

std::string readWhole(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Each line of `text` without its end.
std::vector<std::string_view> linesOf(const std::string& text) {
    std::vector<std::string_view> lines;
    const std::string_view all(text);
    for (std::size_t at = 0; at < all.size();) {
        const std::size_t end = std::min(all.find('\n', at), all.size());
        lines.push_back(all.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

} // namespace

FWUpdateHistory::FWUpdateHistory(std::filesystem::path file) : file_(std::move(file)) {}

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
    // Text that is not UTF-8 (a device's own version text) is replaced, never a reason to fail.
    const std::string line =
        toJson(record).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    std::string trouble;
    const bool written = appendLine(line, trouble);
    if (!trouble.empty())
        std::fprintf(errors, tr("The update history %s cannot be written: %s\n"), file_.c_str(),
                     trouble.c_str());
    return written;
}

bool FWUpdateHistory::appendLine(const std::string& line, std::string& trouble) const {
    const std::filesystem::path folder = file_.parent_path();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        trouble = error.message();
        return false;
    }
    const Descriptor folderLock(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folderLock.valid() || flock(folderLock.get(), LOCK_EX) != 0) {
        trouble = errnoText();
        return false;
    }
    const Descriptor file(
        ::open(file_.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR));
    if (!file.valid()) {
        trouble = errnoText();
        return false;
    }
    const std::string whole = endsWithNewline(file.get()) ? line : "\n" + line;
    if (!writeWhole(file.get(), whole) || fdatasync(file.get()) != 0) {
        trouble = errnoText();
        return false;
    }
    trim(trouble);
    return true;
}

// Under the folder's lock. The kept lines go to a new file that replaces the old one, so that a
// reader sees either the old file or the trimmed one, never a half-written one.
bool FWUpdateHistory::trim(std::string& trouble) const {
    const std::string text = readWhole(file_);
    const std::vector<std::string_view> lines = linesOf(text);
    if (lines.size() <= kKeptRecords)
        return true;
    std::string kept;
    for (auto line = lines.end() - kKeptRecords; line != lines.end(); ++line)
        kept.append(*line).push_back('\n');
    std::string scratch = file_.string() + ".XXXXXX";
    const Descriptor out(mkostemp(scratch.data(), O_CLOEXEC));
    if (!out.valid()) {
        trouble = errnoText();
        return false;
    }
    if (!writeWhole(out.get(), kept) || fsync(out.get()) != 0 ||
        std::rename(scratch.c_str(), file_.c_str()) != 0) {
        trouble = errnoText();
        ::unlink(scratch.c_str());
        return false;
    }
    return true;
}

std::vector<FWUpdateRecord> FWUpdateHistory::read(std::FILE* errors) const {
    std::vector<FWUpdateRecord> records;
    std::ifstream in(file_, std::ios::binary);
    if (!in) {
        if (errno != ENOENT)
            std::fprintf(errors, tr("The update history %s cannot be read: %s\n"), file_.c_str(),
                         errnoText().c_str());
        return records;
    }
    std::string line;
    for (std::size_t number = 1; std::getline(in, line); ++number) {
        if (line.empty())
            continue;
        const nlohmann::json json = nlohmann::json::parse(line, nullptr, false);
        if (auto record = recordFromJson(json))
            records.push_back(std::move(*record));
        else
            std::fprintf(errors, tr("%s, line %zu: not a record of the update history; skipped\n"),
                         file_.c_str(), number);
    }
    return records;
}
