/*
 * Finds the program's resource files and hands them out as URLs. A lookup checks its names first,
 * then takes the resource folder, either the override or the one found beside the executable, and
 * appends the names to it. The mutex guards only the override; the found folder is a
 * function-local static, searched for once and shared by every bundle.
 */
#include "platform/corefoundation/CFBundle.h"

#include "platform/ApplicationNames.h"
#include "platform/ExecutableFolder.h"

#include <system_error>

namespace {

// Refuses any separator, so appending the name cannot leave the folder. "a..b" passes, since only
// a whole ".." climbs.
bool isPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

bool isRelativeInside(const std::filesystem::path& folder) {
    if (folder.is_absolute())
        return false;
    // Compares whole components: "a/../b" is refused even though it stays inside, while "a..b/c"
    // is accepted.
    for (const auto& part : folder)
        if (part == "..")
            return false;
    return true;
}

} // namespace

std::optional<std::filesystem::path> CFBundle::resourceFolder() const {
    {
        std::lock_guard lock(mutex_);
        if (override_)
            return override_;
    }
    // Runs on the first call without an override and keeps its result, even an empty one, so a
    // folder created later goes unnoticed.
    static const auto found = [] {
        const char* name = applicationNames().name;
        if (name == nullptr)
            return findBesideExecutable({"resources"});
        return findBesideExecutable({"resources", std::filesystem::path("../share") / name});
    }();
    return found;
}

void CFBundle::setResourceFolder(std::optional<std::filesystem::path> folder) {
    std::lock_guard lock(mutex_);
    override_ = std::move(folder);
}

std::optional<std::filesystem::path> CFBundle::findResource(const std::string& name,
                                                            const std::string* type,
                                                            const std::string* subfolder) const {
    if (!isPlainName(name) || (type && !isPlainName(*type)))
        return std::nullopt;
    auto path = resourceFolder();
    if (!path)
        return std::nullopt;
    if (subfolder) {
        if (!isRelativeInside(*subfolder))
            return std::nullopt;
        *path /= *subfolder;
    }
    *path /= type ? name + "." + *type : name;
    // With an error_code a failed lookup gives false instead of throwing.
    std::error_code error;
    if (!std::filesystem::is_regular_file(*path, error))
        return std::nullopt;
    return path;
}

CFBundleRef CFBundleGetMainBundle() {
    // Never destroyed: the main bundle outlives every static destructor that might look at it.
    static auto* bundle = new CFBundle();
    return bundle;
}

CFURLRef CFBundleCopyResourceURL(CFBundleRef bundle, CFStringRef name, CFStringRef type,
                                 CFStringRef subDirName) {
    if (!bundle || !name)
        return nullptr;
    const auto path = bundle->findResource(name->text(), type ? &type->text() : nullptr,
                                           subDirName ? &subDirName->text() : nullptr);
    return path ? new CFURL(*path) : nullptr;
}
