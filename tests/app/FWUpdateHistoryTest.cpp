// The update history: records round-trip through their JSON line, several updaters append at once
// without losing a line, damaged lines are skipped, the file keeps its last 1000 records, and a
// history that cannot be written says so once and goes on. Hostile files (huge, deep, garbage, a
// link, a FIFO, a directory) cost bounded memory and never hold anyone up.

#include "app/FWUpdateHistory.h"

#include "app/FWLateReturns.h"
#include "tests/support/Eventually.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using test_support::eventually;
namespace fs = std::filesystem;

// A scratch folder of the test's own, removed with it.
class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (fs::temp_directory_path() / "rk-history-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~ScratchFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    [[nodiscard]] const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// What a function wrote to a FILE*, read back.
class Captured {
public:
    Captured() : file_(std::tmpfile()) {}
    ~Captured() { std::fclose(file_); }
    Captured(const Captured&) = delete;
    Captured& operator=(const Captured&) = delete;
    [[nodiscard]] std::FILE* get() const { return file_; }
    [[nodiscard]] std::vector<std::string> lines() const {
        std::fflush(file_);
        std::rewind(file_);
        std::vector<std::string> lines;
        char line[1024];
        while (std::fgets(line, sizeof line, file_) != nullptr)
            lines.emplace_back(line);
        return lines;
    }

private:
    std::FILE* file_;
};

// A record that names its writer and its number in the model field, so that each is told apart.
FWUpdateRecord numbered(const std::string& writer, int number) {
    FWUpdateRecord record;
    record.start = std::chrono::system_clock::from_time_t(1'800'000'000 + number);
    record.model = writer + " #" + std::to_string(number);
    record.firmwareBefore = "1.00 (kA)";
    record.image = "1.01 (kA)";
    record.outcome = FWUpdateOutcome::confirmed;
    record.phases[static_cast<std::size_t>(FWUpdatePhase::write)] = 1234ms;
    record.firmwareAfter = "1.01 (kA)";
    return record;
}

std::vector<std::string> models(const std::vector<FWUpdateRecord>& records) {
    std::vector<std::string> names;
    for (const auto& record : records)
        names.push_back(record.model);
    return names;
}

class UpdateHistory : public ::testing::Test {
protected:
    ScratchFolder scratch;
    fs::path file = scratch.path() / "rk7700-updater" / "history.jsonl";
    FWUpdateHistory history{file};
    Captured errors;

    void appendLine(const std::string& text) const {
        std::ofstream(file, std::ios::app | std::ios::binary) << text;
    }
};

TEST(UpdateRecord, RoundTripsThroughItsJsonLine) {
    FWUpdateRecord full = numbered("gtk", 1);
    full.outcome = FWUpdateOutcome::wrongVersion;
    full.description = "Quote \" backslash \\ tab \t newline \n bell \x07 umlaut \xc3\xa4";
    for (std::size_t phase = 0; phase < kUpdatePhaseCount; ++phase)
        full.phases[phase] = std::chrono::milliseconds(100 * phase);
    FWUpdateRecord early = numbered("cli", 2);
    early.outcome = FWUpdateOutcome::failed;
    early.firmwareAfter.clear();
    early.phases = {};
    for (const FWUpdateRecord& record : {full, early}) {
        const std::string line = toJson(record).dump();
        EXPECT_EQ(line.find('\n'), std::string::npos) << "a record is one line: " << line;
        EXPECT_EQ(recordFromJson(nlohmann::json::parse(line)), record) << line;
    }
    EXPECT_TRUE(toJson(early)["firmware_after"].is_null());
}

TEST(UpdateRecord, RefusesWhatIsNotARecord) {
    const nlohmann::json good = toJson(numbered("tui", 1));
    const auto changed = [&](const char* key, nlohmann::json value) {
        nlohmann::json copy = good;
        copy[key] = std::move(value);
        return copy;
    };
    nlohmann::json missing = good;
    missing.erase("outcome");
    const nlohmann::json notRecords[] = {
        nlohmann::json::array(),               // not an object
        nlohmann::json{{"foreign", true}},     // another program's line
        missing,                               // a field missing
        changed("outcome", "exploded"),        // an outcome nobody writes
        changed("start", "yesterday"),         // not a UTC time
        changed("model", 7700),                // a number for a text
        changed("phases_ms", {{"lunch", 5}}),  // a phase nobody runs
        changed("phases_ms", {{"write", -5}}), // a negative duration
    };
    for (const auto& json : notRecords)
        EXPECT_FALSE(recordFromJson(json)) << json.dump();
}

TEST(UpdateHistoryFile, FollowsXdgStateHome) {
    struct Case {
        const char* stateHome; // null: unset
        const char* expected;
    };
    const Case cases[] = {
        {"/var/state", "/var/state/rk7700-updater/history.jsonl"},
        {nullptr, "/home/person/.local/state/rk7700-updater/history.jsonl"},
        {"", "/home/person/.local/state/rk7700-updater/history.jsonl"},
        // The base directory specification ignores a relative path.
        {"relative/state", "/home/person/.local/state/rk7700-updater/history.jsonl"},
    };
    const std::string savedHome = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
    const char* savedState = std::getenv("XDG_STATE_HOME");
    const std::string savedStateText = savedState != nullptr ? savedState : "";
    setenv("HOME", "/home/person", 1);
    for (const Case& each : cases) {
        if (each.stateHome != nullptr)
            setenv("XDG_STATE_HOME", each.stateHome, 1);
        else
            unsetenv("XDG_STATE_HOME");
        EXPECT_EQ(FWUpdateHistory::defaultFile(), fs::path(each.expected))
            << (each.stateHome != nullptr ? each.stateHome : "(unset)");
    }
    setenv("HOME", savedHome.c_str(), 1);
    if (savedState != nullptr)
        setenv("XDG_STATE_HOME", savedStateText.c_str(), 1);
    else
        unsetenv("XDG_STATE_HOME");
}

TEST_F(UpdateHistory, AppendsOneLinePerRecordAndReadsThemBackOldestFirst) {
    EXPECT_TRUE(history.read(errors.get()).empty()) << "no file yet: no records";
    for (int number = 1; number <= 3; ++number)
        ASSERT_TRUE(history.append(numbered("gtk", number), errors.get()));
    EXPECT_EQ(models(history.read(errors.get())),
              (std::vector<std::string>{"gtk #1", "gtk #2", "gtk #3"}));
    EXPECT_TRUE(errors.lines().empty());
}

// Two updaters, each a process of its own, append at once; together they write more than the file
// keeps, so that trimming runs while the other appends. No line is damaged, each writer's kept
// records are its newest ones without a gap, and the newest of each is there.
TEST_F(UpdateHistory, TwoUpdatersAppendingAtOnceLoseNoRecord) {
    constexpr int kEach = 600;
    const std::string writers[] = {"gtk", "cli"};
    std::vector<pid_t> children;
    for (const std::string& writer : writers) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Each waits for the other's appends and trims, however slow the disk.
            const FWUpdateHistory patient(file, test_support::kEventuallyLimit);
            bool written = true;
            for (int number = 1; number <= kEach; ++number)
                written = patient.append(numbered(writer, number), stderr) && written;
            _exit(written ? 0 : 1);
        }
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer failed";
    }
    const auto records = history.read(errors.get());
    EXPECT_TRUE(errors.lines().empty()) << "no line damaged: " << errors.lines().front();
    EXPECT_EQ(records.size(), FWUpdateHistory::kKeptRecords);
    for (const std::string& writer : writers) {
        std::vector<int> numbers;
        for (const auto& name : models(records))
            if (name.starts_with(writer + " #"))
                numbers.push_back(std::stoi(name.substr(writer.size() + 2)));
        ASSERT_FALSE(numbers.empty()) << writer;
        EXPECT_EQ(numbers.back(), kEach) << writer << "'s newest record is kept";
        for (std::size_t at = 1; at < numbers.size(); ++at)
            EXPECT_EQ(numbers[at], numbers[at - 1] + 1) << writer << " lost a record";
    }
}

TEST_F(UpdateHistory, SkipsATruncatedLastLineAndKeepsTheNextRecordWhole) {
    ASSERT_TRUE(history.append(numbered("tui", 1), errors.get()));
    const std::string whole = toJson(numbered("tui", 2)).dump();
    appendLine(whole.substr(0, whole.size() / 2)); // a writer that died in mid-line
    EXPECT_EQ(models(history.read(errors.get())), (std::vector<std::string>{"tui #1"}));
    ASSERT_EQ(errors.lines().size(), 1U);
    EXPECT_NE(errors.lines()[0].find("line 2"), std::string::npos) << errors.lines()[0];

    ASSERT_TRUE(history.append(numbered("tui", 3), errors.get()));
    EXPECT_EQ(models(history.read(errors.get())), (std::vector<std::string>{"tui #1", "tui #3"}))
        << "the next record starts a line of its own";
}

TEST_F(UpdateHistory, SkipsDamagedAndForeignLinesWithOneWarningThatCountsThem) {
    ASSERT_TRUE(history.append(numbered("gtk", 1), errors.get()));
    appendLine("not json at all\n{\"tool\":\"another\"}\n");
    ASSERT_TRUE(history.append(numbered("gtk", 2), errors.get()));
    EXPECT_EQ(models(history.read(errors.get())), (std::vector<std::string>{"gtk #1", "gtk #2"}));
    const auto warnings = errors.lines();
    ASSERT_EQ(warnings.size(), 1U);
    EXPECT_NE(warnings[0].find("skipped: 2 (the first is line 2)"), std::string::npos)
        << warnings[0];
}

TEST_F(UpdateHistory, TheRecordAfterTheLastKeptOneDropsTheFirst) {
    const auto kept = static_cast<int>(FWUpdateHistory::kKeptRecords);
    for (int number = 1; number <= kept; ++number)
        ASSERT_TRUE(history.append(numbered("cli", number), errors.get()));
    ASSERT_EQ(history.read(errors.get()).size(), FWUpdateHistory::kKeptRecords);
    ASSERT_TRUE(history.append(numbered("cli", kept + 1), errors.get()));
    const auto records = history.read(errors.get());
    ASSERT_EQ(records.size(), FWUpdateHistory::kKeptRecords);
    EXPECT_EQ(records.front().model, "cli #2");
    EXPECT_EQ(records.back().model, "cli #" + std::to_string(kept + 1));
    EXPECT_TRUE(errors.lines().empty());
    for (const auto& entry : fs::directory_iterator(file.parent_path()))
        EXPECT_EQ(entry.path(), file) << "no scratch file is left behind";
}

// A state folder that cannot be made (a file stands in its place, which stops root as well) or
// written: one line on the error stream naming the file, and no exception.
TEST_F(UpdateHistory, AnUnwritableStateFolderIsOneLineOnTheErrorStream) {
    fs::create_directories(file.parent_path().parent_path());
    std::ofstream(file.parent_path()) << "a file, not a folder";
    EXPECT_FALSE(history.append(numbered("gtk", 1), errors.get()));
    const auto lines = errors.lines();
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_NE(lines[0].find(file.string()), std::string::npos) << lines[0];
    EXPECT_TRUE(history.read(errors.get()).empty());
}

// A value of /proc/self/status in KiB, such as VmHWM; 0 when it is not there.
long statusKiB(const std::string& name) {
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == name + ":" && status >> value)
            return value;
        status.ignore(1 << 12, '\n');
    }
    return 0;
}

// How much this process's peak memory grew while `work` ran, in KiB; nothing when the peak cannot
// be reset first.
std::optional<long> peakGrowthKiB(const std::function<void()>& work) {
    {
        std::ofstream reset("/proc/self/clear_refs");
        reset << "5" << std::flush;
        if (!reset)
            return std::nullopt;
    }
    const long before = statusKiB("VmRSS");
    work();
    return statusKiB("VmHWM") - before;
}

// AddressSanitizer keeps freed memory in quarantine, up to 256 MiB of it: its peak says nothing.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPeakTellsMemory = false;
#else
constexpr bool kPeakTellsMemory = true;
#endif

// Another process that holds the FIFO `fifo` open and full until the object ends, so that a
// blocking write to it would wait for ever.
class FifoFiller {
public:
    explicit FifoFiller(const fs::path& fifo) {
        int ready[2];
        if (pipe(ready) != 0)
            return;
        child_ = fork();
        if (child_ == 0) {
            const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
            const char block[4096]{};
            while (fd >= 0 && ::write(fd, block, sizeof block) > 0) {
            }
            const char full = '1';
            (void)!::write(ready[1], &full, 1);
            pause();
            _exit(0);
        }
        ::close(ready[1]);
        char full = 0;
        (void)!::read(ready[0], &full, 1);
        ::close(ready[0]);
    }
    ~FifoFiller() {
        if (child_ > 0) {
            ::kill(child_, SIGKILL);
            waitpid(child_, nullptr, 0);
        }
    }
    FifoFiller(const FifoFiller&) = delete;
    FifoFiller& operator=(const FifoFiller&) = delete;

private:
    pid_t child_ = -1;
};

void writeRepeated(const fs::path& file, const std::string& line, int times) {
    std::ofstream out(file, std::ios::app | std::ios::binary);
    for (int time = 0; time < times; ++time)
        out << line;
}

std::string recordLine(const FWUpdateRecord& record) {
    return toJson(record).dump() + "\n";
}

// Every file here is read and appended to in bounded memory, with at most one warning each, and
// without waiting on it; the history keeps its kind (a link stays a link), and the records that
// are there are found.
TEST_F(UpdateHistory, HostileFilesCostBoundedMemoryOneWarningAndNoWait) {
    constexpr long kBoundKiB = 64 * 1024;
    const fs::path elsewhere = scratch.path() / "elsewhere.jsonl";
    FWUpdateRecord bulky = numbered("bulky", 1);
    bulky.description = std::string(50 * 1024, 'x');
    struct Case {
        const char* name;
        // Makes the history at its path; what it returns lives as long as the case.
        std::function<std::shared_ptr<void>(const fs::path&)> make;
        std::size_t records;       // what reading finds
        const char* readWarning;   // in the one warning of reading; null: none
        bool appended;             // the append writes its record
        const char* appendWarning; // in the one warning of the append; null: none
        std::size_t recordsAfter;  // what reading finds after the append
    };
    const Case cases[] = {
        {"20000 garbage lines",
         [&](const fs::path& at) {
             writeRepeated(at, "not a record of the update history\n", 20000);
             writeRepeated(at, recordLine(numbered("old", 1)), 1);
             return nullptr;
         },
         1, "skipped: 20000 (the first is line 1)", true, nullptr,
         // The trim keeps the last 1000 lines: 998 garbage lines and two records.
         2},
        {"a 10 MB line of [",
         [&](const fs::path& at) {
             writeRepeated(at, std::string(1 << 20, '['), 10);
             writeRepeated(at, "\n" + recordLine(numbered("old", 1)), 1);
             return nullptr;
         },
         1, "skipped: 1 (the first is line 1)", true, nullptr, 2},
        {"nesting deeper than a record within a line's limit",
         [&](const fs::path& at) {
             writeRepeated(at, std::string(30000, '[') + std::string(30000, ']') + "\n", 1);
             writeRepeated(at, recordLine(numbered("old", 1)), 1);
             return nullptr;
         },
         1, "skipped: 1 (the first is line 1)", true, nullptr, 2},
        {"a 100 MB history",
         [&](const fs::path& at) {
             writeRepeated(at, recordLine(bulky), 2000);
             return nullptr;
         },
         2000, nullptr, true, nullptr, FWUpdateHistory::kKeptRecords},
        {"a symbolic link to a full history elsewhere",
         [&](const fs::path& at) {
             writeRepeated(elsewhere, recordLine(numbered("old", 1)), 1000);
             fs::create_symlink(elsewhere, at);
             return nullptr;
         },
         1000, nullptr, true, nullptr, FWUpdateHistory::kKeptRecords},
        {"a FIFO",
         [&](const fs::path& at) {
             EXPECT_EQ(mkfifo(at.c_str(), 0600), 0);
             return nullptr;
         },
         0, "it is a FIFO, not a regular file", false, "it is a FIFO, not a regular file", 0},
        {"a FIFO held full by another process",
         [&](const fs::path& at) {
             EXPECT_EQ(mkfifo(at.c_str(), 0600), 0);
             return std::make_shared<FifoFiller>(at);
         },
         0, "it is a FIFO, not a regular file", false, "it is a FIFO, not a regular file", 0},
        {"a directory",
         [&](const fs::path& at) {
             fs::create_directory(at);
             return nullptr;
         },
         0, "it is a directory, not a regular file", false, "it is a directory, not a regular file",
         0},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        std::error_code ignored;
        fs::remove_all(file.parent_path(), ignored);
        fs::remove(elsewhere, ignored);
        fs::create_directories(file.parent_path());
        const std::shared_ptr<void> helper = each.make(file);
        const fs::file_type kind = fs::symlink_status(file).type();

        const auto count = [&](Captured& warnings) {
            std::size_t records = 0;
            std::string last;
            history.forEachRecord(
                [&](const FWUpdateRecord& record) {
                    ++records;
                    last = record.model;
                },
                warnings.get());
            return std::pair(records, last);
        };
        Captured readWarnings;
        std::size_t found = 0;
        const auto readGrowth = peakGrowthKiB([&] { found = count(readWarnings).first; });
        EXPECT_EQ(found, each.records);
        const auto warned = readWarnings.lines();
        ASSERT_EQ(warned.size(), each.readWarning != nullptr ? 1U : 0U);
        if (each.readWarning != nullptr) {
            EXPECT_NE(warned[0].find(each.readWarning), std::string::npos) << warned[0];
        }

        Captured appendWarnings;
        bool appended = false;
        const auto appendGrowth = peakGrowthKiB(
            [&] { appended = history.append(numbered("hostile", 1), appendWarnings.get()); });
        EXPECT_EQ(appended, each.appended);
        const auto told = appendWarnings.lines();
        ASSERT_EQ(told.size(), each.appendWarning != nullptr ? 1U : 0U);
        if (each.appendWarning != nullptr) {
            EXPECT_NE(told[0].find(each.appendWarning), std::string::npos) << told[0];
        }

        EXPECT_EQ(fs::symlink_status(file).type(), kind) << "the history keeps its kind";
        Captured afterWarnings;
        const auto [after, last] = count(afterWarnings);
        EXPECT_EQ(after, each.recordsAfter);
        if (each.appended) {
            EXPECT_EQ(last, "hostile #1") << "the new record is the last";
        }
        if (kPeakTellsMemory && readGrowth && appendGrowth) {
            EXPECT_LT(*readGrowth, kBoundKiB) << "reading took " << *readGrowth << " KiB more";
            EXPECT_LT(*appendGrowth, kBoundKiB) << "appending took " << *appendGrowth << " KiB";
        }
    }
    for (const auto& entry : fs::directory_iterator(scratch.path()))
        EXPECT_EQ(entry.path().string().find(".XXXXXX"), std::string::npos);
}

// A program that holds the folder's lock and never lets go keeps the update waiting no longer
// than the history's wait; the writer goes on waiting by itself and writes once the lock is free.
TEST_F(UpdateHistory, AFolderLockHeldByAnotherProgramNeverHoldsUpTheUpdate) {
    fs::create_directories(file.parent_path());
    const int folder = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    ASSERT_EQ(flock(folder, LOCK_EX), 0);
    const FWUpdateHistory impatient(file, 100ms);
    EXPECT_FALSE(impatient.append(numbered("gtk", 1), errors.get()));
    const auto lines = errors.lines();
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_NE(lines[0].find("cannot be written within 0.1 s"), std::string::npos) << lines[0];
    ::close(folder);
    EXPECT_TRUE(eventually([&] { return models(history.read(stderr)).size() == 1; }))
        << "the waiting writer writes once the lock is free";
}

// A device's not-returned record, as an update whose device came back too late leaves it.
FWUpdateRecord notReturned(const std::string& serial, int number) {
    FWUpdateRecord record = numbered("cli", number);
    record.serial = serial;
    record.port = 3;
    record.outcome = FWUpdateOutcome::notReturned;
    record.firmwareAfter.clear();
    return record;
}

// A device seen again completes its newest record only when that record is not-returned and the
// device runs its image; every other line stays byte for byte.
TEST_F(UpdateHistory, ALateReturnCompletesOnlyTheNewestNotReturnedRecordOfItsDevice) {
    const auto seen = std::chrono::system_clock::from_time_t(1'900'000'000);
    struct Case {
        const char* name;
        std::vector<FWUpdateRecord> records;
        std::string serial;
        std::string firmware;
        // The record that becomes confirmed-late, by its place; -1 for none.
        int completed;
    };
    FWUpdateRecord confirmedLater = numbered("cli", 2);
    confirmedLater.serial = "SN-1";
    const Case cases[] = {
        {"on the image's firmware",
         {numbered("gtk", 1), notReturned("SN-1", 2)},
         "SN-1",
         "1.01 (kA)",
         1},
        // Seen still on its old firmware: the update did fail, and the record says so.
        {"on other firmware", {notReturned("SN-1", 1)}, "SN-1", "1.00 (kA)", -1},
        {"another device", {notReturned("SN-1", 1)}, "SN-2", "1.01 (kA)", -1},
        // A later attempt of the same device tells of it since; the old record is history.
        {"not its newest record",
         {notReturned("SN-1", 1), confirmedLater},
         "SN-1",
         "1.01 (kA)",
         -1},
        // Without a serial number nothing tells one device from another.
        {"no serial number", {notReturned("", 1)}, "", "1.01 (kA)", -1},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        fs::remove_all(file.parent_path());
        for (const FWUpdateRecord& record : each.records)
            ASSERT_TRUE(history.append(record, stderr));
        appendLine("damaged {\n");
        const auto before = history.read(stderr);
        EXPECT_EQ(history.completeLateReturn(each.serial, each.firmware, seen, errors.get()),
                  each.completed >= 0);
        std::vector<FWUpdateRecord> expected = each.records;
        if (each.completed >= 0) {
            FWUpdateRecord& late = expected[static_cast<std::size_t>(each.completed)];
            late.outcome = FWUpdateOutcome::confirmedLate;
            late.firmwareAfter = each.firmware;
            late.seenLate = seen;
        }
        EXPECT_EQ(history.read(stderr), expected);
        std::ifstream whole(file);
        const std::string text((std::istreambuf_iterator<char>(whole)),
                               std::istreambuf_iterator<char>());
        EXPECT_TRUE(text.ends_with("damaged {\n")) << "a line that is no record is kept";
        // A second sighting finds nothing left to complete.
        EXPECT_FALSE(history.completeLateReturn(each.serial, each.firmware, seen, errors.get()));
    }
    EXPECT_TRUE(errors.lines().empty()) << errors.lines().front();
}

// Two updaters, each a process of its own, see the late device at once: the record is completed
// once, and nothing else of the file changes.
TEST_F(UpdateHistory, TwoUpdatersSeeingTheLateDeviceCompleteItsRecordOnce) {
    for (int number = 1; number <= 200; ++number)
        ASSERT_TRUE(history.append(numbered("gtk", number), stderr));
    ASSERT_TRUE(history.append(notReturned("SN-1", 201), stderr));
    std::vector<pid_t> children;
    for (int child = 0; child < 2; ++child) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const bool completed = history.completeLateReturn(
                "SN-1", "1.01 (kA)", std::chrono::system_clock::now(), stderr);
            _exit(completed ? 0 : 1);
        }
        children.push_back(pid);
    }
    int completions = 0;
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        completions += WEXITSTATUS(status) == 0 ? 1 : 0;
    }
    EXPECT_EQ(completions, 1) << "one of the two completed the record";
    const auto records = history.read(errors.get());
    ASSERT_EQ(records.size(), 201U);
    EXPECT_EQ(records.back().outcome, FWUpdateOutcome::confirmedLate);
    EXPECT_EQ(records[199], numbered("gtk", 200));
}

// Records written before late returns were completed, and a record completed late, read back.
TEST(UpdateRecord, ReadsRecordsWithAndWithoutSeenLate) {
    const auto old = nlohmann::json::parse(
        R"j({"start":"2026-12-19T10:00:00Z","model":"RK-7700","firmware_before":"1.00 (kA)",)j"
        R"j("image":"1.01 (kA)","outcome":"not-returned","description":"","phases_ms":{},)j"
        R"j("firmware_after":null})j");
    const auto read = recordFromJson(old);
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->seenLate);
    FWUpdateRecord late = *read;
    late.outcome = FWUpdateOutcome::confirmedLate;
    late.seenLate = std::chrono::system_clock::from_time_t(1'900'000'000);
    const nlohmann::json json = toJson(late);
    EXPECT_EQ(json["seen_late"], "2030-03-17T17:46:40Z");
    EXPECT_EQ(json["outcome"], "confirmed-late");
    EXPECT_EQ(recordFromJson(json), late);
    nlohmann::json broken = json;
    broken["seen_late"] = 5;
    EXPECT_FALSE(recordFromJson(broken)) << "a seen_late that is no UTC time";
}

// The sightings are settled on a thread of their own; the object's end waits for them.
TEST_F(UpdateHistory, LateReturnsSettleTheSightingsToldBeforeTheirEnd) {
    ASSERT_TRUE(history.append(notReturned("SN-1", 1), stderr));
    {
        FWLateReturns lateReturns(history);
        lateReturns.deviceSeen("SN-2", "1.01 (kA)");
        lateReturns.deviceSeen("SN-1", "1.01 (kA)");
    }
    const auto records = history.read(stderr);
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].outcome, FWUpdateOutcome::confirmedLate);
}

} // namespace
