/*
 * Prints the update history as one line for each record that forEachRecord hands over. Both forms
 * go through toJson: the JSON line is its whole result, while the text line borrows its formatted
 * times and takes the other values from the record itself.
 */
#include "app/cli/CliHistory.h"

#include "app/JsonText.h"
#include "app/cli/CliCommandLine.h"

#include <nlohmann/json.hpp>
#include <string>

namespace {

// Walks the phases in the order of their numbers and skips those without a duration. A count of
// 1500 is shown as '1.5 s'. With no phase timed the result is empty, and the printed line has
// '()'.
std::string phasesText(const FWUpdateRecord& record) {
    std::string text;
    for (std::size_t phase = 0; phase < kUpdatePhaseCount; ++phase) {
        const auto& took = record.phases[phase];
        if (!took)
            continue;
        char part[64]{};
        std::snprintf(part, sizeof part, "%s%s %.1f s", text.empty() ? "" : ", ",
                      std::string(phaseName(static_cast<FWUpdatePhase>(phase))).c_str(),
                      static_cast<double>(took->count()) / 1000.0);
        text += part;
    }
    return text;
}

void printRecord(const FWUpdateRecord& record, bool json, std::FILE* out) {
    if (json) {
        std::fprintf(out, "%s\n", jsonText(toJson(record)).c_str());
        return;
    }
    const nlohmann::json fields = toJson(record);
    const std::string start = fields["start"].get<std::string>();
    // A record without a firmware version after the update shows '?' in its place.
    const std::string after = record.firmwareAfter.empty() ? "?" : record.firmwareAfter;
    std::fprintf(out, "%s %s %s -> %s %s", start.c_str(), record.model.c_str(),
                 record.firmwareBefore.c_str(), after.c_str(),
                 std::string(outcomeName(record.outcome)).c_str());
    if (record.seenLate)
        std::fprintf(out, " %s", fields["seen_late"].get<std::string>().c_str());
    std::fprintf(out, " (%s)", phasesText(record).c_str());
    if (!record.description.empty())
        std::fprintf(out, ": %s", record.description.c_str());
    std::fputc('\n', out);
}

} // namespace

int printHistory(const FWUpdateHistory& history, bool json, std::FILE* out, std::FILE* err) {
    // One record at a time, so that a history of any size takes no more memory than one.
    history.forEachRecord([&](const FWUpdateRecord& record) { printRecord(record, json, out); },
                          err);
    return kExitDone;
}
