/*
 * Converts update records to and from the JSON kept in the update history, and supplies the fixed
 * names used there. Two tables hold those names: phases are looked up by position, outcomes by
 * search. Writing and reading share the tables and one time format, so what toJson writes,
 * recordFromJson can parse. Reading is all or nothing: the first field that does not fit discards
 * the whole record.
 */
#include "app/FWUpdateRecord.h"

#include "app/FirmwareImage.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::json;

// In the order of FWUpdatePhase: phaseName and toJson index by the enum's value, and
// recordFromJson turns a name's position back into that index.
constexpr std::array<std::string_view, kUpdatePhaseCount> kPhaseNames{
    "prepare", "write", "verify", "commit", "replug", "confirm"};

struct OutcomeName {
    FWUpdateOutcome outcome;
    std::string_view name;
    bool committed;
};
// Rows are found by search, so their order is free. Records are read back by exact name, so
// renaming an outcome makes records already written under the old name unreadable.
constexpr OutcomeName kOutcomes[] = {
    {FWUpdateOutcome::confirmed, "confirmed", true},
    {FWUpdateOutcome::failed, "failed", false},
    {FWUpdateOutcome::notSuitable, "not-suitable", false},
    {FWUpdateOutcome::notReturned, "not-returned", true},
    {FWUpdateOutcome::wrongVersion, "wrong-version", true},
    {FWUpdateOutcome::cancelled, "cancelled", false},
    {FWUpdateOutcome::confirmedLate, "confirmed-late", true},
};

// Every enumerator needs a row in kOutcomes, because the search result is dereferenced without a
// check for the end.
const OutcomeName& entryOf(FWUpdateOutcome outcome) {
    return *std::find_if(std::begin(kOutcomes), std::end(kOutcomes),
                         [&](const OutcomeName& each) { return each.outcome == outcome; });
}

constexpr const char* kTimeFormat = "%Y-%m-%dT%H:%M:%SZ";

// Keeps whole seconds only, so a start with a fraction does not compare equal after a round trip.
std::string utcText(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32]{};
    std::strftime(text, sizeof text, kTimeFormat, &utc);
    return text;
}

std::optional<std::chrono::system_clock::time_point> utcTime(const std::string& text) {
    std::tm utc{};
    const char* end = strptime(text.c_str(), kTimeFormat, &utc);
    // strptime stops after the format is satisfied, so trailing text such as
    // "2026-12-19T10:00:00Zx" has to be refused here.
    if (end == nullptr || *end != '\0')
        return std::nullopt;
    // timegm takes the fields as UTC; mktime would shift them by the local time zone.
    return std::chrono::system_clock::from_time_t(timegm(&utc));
}

bool isText(const Json& json, const char* key) {
    return json.contains(key) && json[key].is_string();
}

} // namespace

std::string_view phaseName(FWUpdatePhase phase) {
    return kPhaseNames[static_cast<std::size_t>(phase)];
}

std::string_view outcomeName(FWUpdateOutcome outcome) {
    return entryOf(outcome).name;
}

std::optional<FWUpdateOutcome> outcomeNamed(std::string_view name) {
    const auto* found = std::find_if(std::begin(kOutcomes), std::end(kOutcomes),
                                     [&](const OutcomeName& each) { return each.name == name; });
    if (found == std::end(kOutcomes))
        return std::nullopt;
    return found->outcome;
}

bool committed(FWUpdateOutcome outcome) {
    return entryOf(outcome).committed;
}

Json toJson(const FWUpdateRecord& record) {
    Json phases = Json::object();
    // A phase never reached gets no key, which keeps it distinct from one that took 0 ms.
    for (std::size_t phase = 0; phase < kUpdatePhaseCount; ++phase)
        if (const auto& took = record.phases[phase])
            phases[std::string(kPhaseNames[phase])] = took->count();
    Json after = record.firmwareAfter.empty() ? Json(nullptr) : Json(record.firmwareAfter);
    Json json{{"start", utcText(record.start)},
              {"model", record.model},
              {"serial", record.serial},
              {"port", record.port},
              {"firmware_before", record.firmwareBefore},
              {"image", record.image},
              {"outcome", std::string(outcomeName(record.outcome))},
              {"description", record.description},
              {"phases_ms", std::move(phases)},
              {"firmware_after", std::move(after)}};
    if (record.seenLate)
        json["seen_late"] = utcText(*record.seenLate);
    return json;
}

std::optional<FWUpdateRecord> recordFromJson(const Json& json) {
    if (!json.is_object())
        return std::nullopt;
    // Types are checked before any get, which would throw on a mismatch; operator[] on a const
    // object also requires the key to exist.
    for (const char* key : {"start", "model", "firmware_before", "image", "outcome", "description"})
        if (!isText(json, key))
            return std::nullopt;
    if (!json.contains("phases_ms") || !json["phases_ms"].is_object() ||
        !json.contains("firmware_after") ||
        !(json["firmware_after"].is_string() || json["firmware_after"].is_null()))
        return std::nullopt;
    const auto start = utcTime(json["start"].get<std::string>());
    const auto outcome = outcomeNamed(json["outcome"].get<std::string>());
    if (!start || !outcome)
        return std::nullopt;
    FWUpdateRecord record;
    record.start = *start;
    record.model = json["model"].get<std::string>();
    record.firmwareBefore = json["firmware_before"].get<std::string>();
    record.image = json["image"].get<std::string>();
    record.outcome = *outcome;
    record.description = json["description"].get<std::string>();
    for (const auto& [name, took] : json["phases_ms"].items()) {
        const auto* phase = std::find(kPhaseNames.begin(), kPhaseNames.end(), name);
        // An integer too large for int64_t converts to a negative value, so it is refused here
        // too.
        if (phase == kPhaseNames.end() || !took.is_number_integer() || took.get<std::int64_t>() < 0)
            return std::nullopt;
        record.phases[static_cast<std::size_t>(phase - kPhaseNames.begin())] =
            std::chrono::milliseconds(took.get<std::int64_t>());
    }
    // Serial and port come as a pair: both absent leaves the defaults, one alone refuses the
    // record.
    if (json.contains("serial") != json.contains("port"))
        return std::nullopt;
    if (json.contains("serial")) {
        // A port of -1 is not unsigned, and 4294967296 exceeds 32 bits; both are refused rather
        // than wrapped.
        if (!isText(json, "serial") || !json["port"].is_number_unsigned() ||
            json["port"].get<std::uint64_t>() > UINT32_MAX)
            return std::nullopt;
        record.serial = json["serial"].get<std::string>();
        record.port = json["port"].get<std::uint32_t>();
    }
    if (json["firmware_after"].is_string())
        record.firmwareAfter = json["firmware_after"].get<std::string>();
    if (json.contains("seen_late")) {
        const auto seen = isText(json, "seen_late") ? utcTime(json["seen_late"].get<std::string>())
                                                    : std::nullopt;
        if (!seen)
            return std::nullopt;
        record.seenLate = *seen;
    }
    return record;
}

// Works on its own copy of the version. With version text "1.01" and letter 'A' the result is
// "1.01 (kA)"; longer text is cut to the buffer's size.
std::string versionWithLetter(QvVersion version) {
    if (version.letter == '\0')
        return {};
    FWMakeVersionStringHALVEN(version);
    char text[kImageVersionTextSize]{};
    std::snprintf(text, sizeof text, "%s (k%c)", version.versionText, version.letter);
    return text;
}
