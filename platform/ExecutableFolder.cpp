/*
 * Finds the executable through /proc/self/exe and tries the folders beside it in the order given.
 */
#include "platform/ExecutableFolder.h"

#include <system_error>

std::optional<std::filesystem::path>
findBesideExecutable(std::initializer_list<std::filesystem::path> folders) {
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return std::nullopt;
    for (const auto& folder : folders) {
        const auto candidate = executable.parent_path() / folder;
        // A folder that cannot be examined counts as absent. For /usr/bin/app, "../share/locale"
        // gives /usr/share/locale.
        if (std::filesystem::is_directory(candidate, error))
            return candidate.lexically_normal();
    }
    return std::nullopt;
}
