/*
 * Checks, compares and prints faults, using the fault kind's table row to decide which fields
 * count.
 */
#include "emulator/Fault.h"

#include "emulator/FirmwareBody.h"

namespace emulator {

namespace {

bool hasBlock(FaultKind kind) {
    return faultArgument(kind) == FaultArgument::block;
}

bool hasCommand(FaultKind kind) {
    return faultArgument(kind) == FaultArgument::command;
}

bool hasVersion(FaultKind kind) {
    return faultArgument(kind) == FaultArgument::version;
}

} // namespace

// Fields the kind does not use are ignored; a command number is not range-checked.
bool Fault::isValid() const {
    if (hasBlock(kind) && number >= kBlockCount)
        return false;
    if (faultKindRow(kind).byteOffset && byteOffset >= kBlockSize)
        return false;
    return !hasVersion(kind) || version.isValid();
}

// Byte offset and version are left out, so faults differing only there count as the same.
bool Fault::samePlace(const Fault& other) const {
    return kind == other.kind && number == other.number;
}

// Block 5 with byte offset 12 gives the kind's name followed by " 5 12".
std::string Fault::describe() const {
    std::string text(faultKindName(kind));
    if (hasBlock(kind) || hasCommand(kind))
        text += " " + std::to_string(number);
    if (faultKindRow(kind).byteOffset)
        text += " " + std::to_string(byteOffset);
    if (hasVersion(kind))
        text += " " + version.reportedText + " " + std::string(1, version.letter);
    return text;
}

} // namespace emulator
