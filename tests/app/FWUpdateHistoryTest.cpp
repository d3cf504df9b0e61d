// The update history: records round-trip through their JSON line, several updaters append at once
// without losing a line, damaged lines are skipped, the file keeps its last 1000 records, and a
// history that cannot be written says so once and goes on.

#include "app/FWUpdateHistory.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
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
            bool written = true;
            for (int number = 1; number <= kEach; ++number)
                written = history.append(numbered(writer, number), stderr) && written;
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

TEST_F(UpdateHistory, SkipsDamagedAndForeignLinesWithOneWarningEach) {
    ASSERT_TRUE(history.append(numbered("gtk", 1), errors.get()));
    appendLine("not json at all\n{\"tool\":\"another\"}\n");
    ASSERT_TRUE(history.append(numbered("gtk", 2), errors.get()));
    EXPECT_EQ(models(history.read(errors.get())), (std::vector<std::string>{"gtk #1", "gtk #2"}));
    const auto warnings = errors.lines();
    ASSERT_EQ(warnings.size(), 2U);
    EXPECT_NE(warnings[0].find("line 2"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[1].find("line 3"), std::string::npos) << warnings[1];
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

} // namespace
