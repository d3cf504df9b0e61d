#pragma once

#include <filesystem>
#include <initializer_list>
#include <optional>

// The first of `folders`, each relative to the folder of the running executable, that is a
// directory; nothing when none is or the executable's path cannot be read. Lets the build tree's
// programs and the installed ones find their files in the same way ("resources" beside the
// executable, or "../share/..." once installed).
[[nodiscard]] std::optional<std::filesystem::path>
findBesideExecutable(std::initializer_list<std::filesystem::path> folders);
