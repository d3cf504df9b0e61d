#include "emulator/Fault.h"

#include "emulator/FirmwareBody.h"

#include <array>
#include <utility>

namespace emulator {

namespace {

constexpr std::array<std::pair<FaultKind, std::string_view>, 10> kNames{{
    {FaultKind::RefusePrepare, "refuse-prepare"},
    {FaultKind::FailWrite, "fail-write"},
    {FaultKind::FailRead, "fail-read"},
    {FaultKind::CorruptReadback, "corrupt-readback"},
    {FaultKind::CorruptVerify, "corrupt-verify"},
    {FaultKind::StayAfterReplug, "stay-after-replug"},
    {FaultKind::StayAwayAfterReplug, "stay-away-after-replug"},
    {FaultKind::ReturnVersion, "return-version"},
    {FaultKind::ShortAnswer, "short-answer"},
    {FaultKind::FailCommand, "fail-command"},
}};

bool hasBlock(FaultKind kind) {
    return faultArgument(kind) == FaultArgument::block;
}

bool hasByteOffset(FaultKind kind) {
    return kind == FaultKind::CorruptReadback || kind == FaultKind::CorruptVerify;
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
    case FaultKind::FailWrite:
    case FaultKind::FailRead:
    case FaultKind::CorruptReadback:
    case FaultKind::CorruptVerify:
        return FaultArgument::block;
    case FaultKind::ShortAnswer:
    case FaultKind::FailCommand:
        return FaultArgument::command;
    case FaultKind::ReturnVersion:
        return FaultArgument::version;
    case FaultKind::RefusePrepare:
    case FaultKind::StayAfterReplug:
    case FaultKind::StayAwayAfterReplug:
        break;
    }
    return FaultArgument::none;
}

bool Fault::isValid() const {
    if (hasBlock(kind) && number >= kBlockCount)
        return false;
    if (hasByteOffset(kind) && byteOffset >= kBlockSize)
        return false;
    return kind != FaultKind::ReturnVersion || version.isValid();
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
    if (kind == FaultKind::ReturnVersion)
        text += " " + version.reportedText + " " + std::string(1, version.letter);
    return text;
}

} // namespace emulator
