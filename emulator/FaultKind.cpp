/*
 * Looks fault kinds up by their command-line name and spells out how each is written, reading both
 * from the kFaultKinds rows.
 */
#include "emulator/FaultKind.h"

namespace emulator {

// The match is exact and case-sensitive: "fail-write" gives failWrite, "Fail-Write" or an empty
// name gives nothing.
std::optional<FaultKind> faultKindByName(std::string_view name) {
    for (const FaultKindRow& row : kFaultKinds)
        if (row.name == name)
            return row.kind;
    return std::nullopt;
}

std::string faultSynopsis(FaultKind kind) {
    const FaultKindRow& row = faultKindRow(kind);
    std::string synopsis(row.name);
    switch (row.argument) {
    case FaultArgument::none:
        break;
    case FaultArgument::block:
        synopsis += row.byteOffset ? " N [BYTE]" : " N";
        break;
    case FaultArgument::command:
        synopsis += " CMD";
        break;
    case FaultArgument::version:
        synopsis += " V [LETTER]";
        break;
    }
    return synopsis;
}

} // namespace emulator
