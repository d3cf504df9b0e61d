// The manual page of rk7700-emu lists exactly the fault kinds that the command line takes, each
// with its arguments: a new fault kind, or a changed argument, must reach the manual page too.
#include "emulator/FaultKind.h"

#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <string>

namespace {

// The text of the entry that follows the line `*fault* _ID_ _KIND_ ...`: its indented lines,
// joined by spaces.
std::string faultEntry() {
    std::ifstream file(RK_EMU_MANUAL);
    std::string line;
    while (std::getline(file, line) && !line.starts_with("*fault* _ID_ _KIND_")) {
    }
    std::string entry;
    while (std::getline(file, line) && line.starts_with('\t'))
        entry += line.substr(1) + ' ';
    return entry;
}

// "corrupt-verify N [BYTE]" as the manual page writes it: "*corrupt-verify* _N_ [_BYTE_]".
std::string inScdoc(const std::string& synopsis) {
    const std::size_t space = synopsis.find(' ');
    const std::string arguments = space == std::string::npos ? "" : synopsis.substr(space);
    return "*" + synopsis.substr(0, space) + "*" +
           std::regex_replace(arguments, std::regex("([A-Z]+)"), "_$1_");
}

TEST(ManualPage, ListsEveryFaultKindWithItsArguments) {
    const std::string entry = faultEntry();
    ASSERT_FALSE(entry.empty()) << "no entry for the fault command in " << RK_EMU_MANUAL;
    std::set<std::string> kinds;
    for (const emulator::FaultKindRow& row : emulator::kFaultKinds) {
        kinds.insert(std::string(row.name));
        const std::string synopsis = inScdoc(emulator::faultSynopsis(row.kind));
        EXPECT_NE(entry.find(synopsis), std::string::npos) << synopsis << " is not in: " << entry;
    }
    std::set<std::string> listed;
    const std::regex bold(R"(\*([a-z-]+)\*)");
    for (auto at = std::sregex_iterator(entry.begin(), entry.end(), bold);
         at != std::sregex_iterator(); ++at)
        listed.insert((*at)[1]);
    EXPECT_EQ(listed, kinds);
}

} // namespace
