// The bash completion of rk7700-emu offers exactly the fault kinds and the model names that the
// command line takes: a new fault or model must reach the completion too.
#include "driver/QvModel.h"
#include "emulator/FaultKind.h"

#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>

namespace {

// The words that the completion's lines `local NAME="..."` and `NAME+=" ..."` give NAME.
std::set<std::string> completionWords(const std::string& name) {
    std::ifstream file(RK_EMU_COMPLETION);
    std::set<std::string> words;
    std::string line;
    while (std::getline(file, line)) {
        for (const std::string& start : {"local " + name + "=\"", name + "+=\""}) {
            const std::size_t at = line.find(start);
            if (at == std::string::npos)
                continue;
            const std::size_t from = at + start.size();
            std::istringstream list(line.substr(from, line.find('"', from) - from));
            for (std::string word; list >> word;)
                words.insert(word);
        }
    }
    return words;
}

TEST(Completion, OffersEveryFaultKind) {
    std::set<std::string> kinds;
    for (const emulator::FaultKindRow& row : emulator::kFaultKinds)
        kinds.insert(std::string(row.name));
    EXPECT_EQ(completionWords("faults"), kinds);
}

TEST(Completion, OffersEveryModel) {
    std::set<std::string> models;
    for (const qvmodel::Model& model : qvmodel::kModels)
        models.insert(std::string(model.name));
    EXPECT_EQ(completionWords("models"), models);
}

} // namespace
