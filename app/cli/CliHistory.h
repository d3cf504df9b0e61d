#pragma once

#include "app/FWUpdateHistory.h"

#include <cstdio>

// `rk7700-updater-cli history`: every record of `history`, oldest first, one per line: as text
//     2026-12-19T10:00:00Z RK-7700 1.00 (kA) -> 1.01 (kA) confirmed (prepare 0.5 s, ...)
// (a record confirmed late names when the device was seen after its outcome), or, with `json`,
// as the history file holds them. Damaged lines are told on `err` and skipped.
// Always 0.
[[nodiscard]] int printHistory(const FWUpdateHistory& history, bool json, std::FILE* out,
                               std::FILE* err);
