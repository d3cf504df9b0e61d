#pragma once

#include <cstdio>
#include <optional>
#include <span>
#include <string_view>

// The updaters' command line: `--help` and `--version` are answered on standard output without
// a window or a terminal screen; anything else given is a usage error (status 2). `program` is
// the executable's name, "rk7700-updater" or "rk7700-updater-tui"; `arguments` follow it.
// Nothing when the updater is to run, else the exit status.
[[nodiscard]] std::optional<int> answerCommandLine(std::string_view program,
                                                   std::span<const char* const> arguments,
                                                   std::FILE* out, std::FILE* err);
