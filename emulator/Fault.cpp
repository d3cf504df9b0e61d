#include "emulator/Fault.h"

#include "emulator/FirmwareBody.h"

#include <array>
#include <utility>

namespace emulator {

namespace {

constexpr std::array<std::pair<FaultKind, std::string_view>, 10> kNames{{
    {FaultKind::refusePrepare, "refuse-prepare"},
    {FaultKind::failWrite, "fail-write"},
    {FaultKind::failRead, "fail-read"},
    {FaultKind::corruptReadback, "corrupt-readback"},
    {FaultKind::corruptVerify, "corrupt-verify"},
    {FaultKind::stayAfterReplug, "stay-after-replug"},
    {FaultKind::stayAwayAfterReplug, "stay-away-after-replug"},
    {FaultKind::returnVersion, "return-version"},
    {FaultKind::shortAnswer, "short-answer"},
    {FaultKind::failCommand, "fail-command"},
}};

bool hasBlock(FaultKind kind) {
    return faultArgument(kind) == FaultArgument::block;
}

bool hasByteOffset(FaultKind kind) {
    return kind == FaultKind::corruptReadback || kind == FaultKind::corruptVerify;
}

bool hasCommand(FaultKind kind) {
    return faultArgument(kind) == FaultArgument::command;
}

} // namespace

std::string_view faultKindName(FaultKind kind) {
    for (const auto& [each, name] : kNames)
        if (each == kind)
            return name;
    return "unknown-fault";
}

std::optional<FaultKind> faultKindByName(std::string_view name) {
    for (const auto& [kind, each] : kNames)
        if (each == name)
            return kind;
    return std::nullopt;
}

FaultArgument faultArgument(FaultKind kind) {
    switch (kind) {
    case FaultKind::failWrite:
    case FaultKind::failRead:
    case FaultKind::corruptReadback:
    case FaultKind::corruptVerify:
        return FaultArgument::block;
    case FaultKind::shortAnswer:
    case FaultKind::failCommand:
        return FaultArgument::command;
    case FaultKind::returnVersion:
        return FaultArgument::version;
    case FaultKind::refusePrepare:
    case FaultKind::stayAfterReplug:
    case FaultKind::stayAwayAfterReplug:
        break;
    }
    return FaultArgument::none;
}

bool Fault::isValid() const {
    if (hasBlock(kind) && number >= kBlockCount)
        return false;
    if (hasByteOffset(kind) && byteOffset >= kBlockSize)
        return false;
    return kind != FaultKind::returnVersion || version.isValid();
}

bool Fault::samePlace(const Fault& other) const {
    return kind == other.kind && number == other.number;
}

std::string Fault::describe() const {
    std::string text(faultKindName(kind));
    if (hasBlock(kind) || hasCommand(kind))
        text += " " + std::to_string(number);
    if (hasByteOffset(kind))
        text += " " + std::to_string(byteOffset);
    if (kind == FaultKind::returnVersion)
        text += " " + version.reportedText + " " + std::string(1, version.letter);
    return text;
}

} // namespace emulator
