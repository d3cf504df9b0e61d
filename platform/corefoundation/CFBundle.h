#pragma once

#include "platform/corefoundation/CFBase.h"
#include "platform/corefoundation/CFString.h"
#include "platform/corefoundation/CFURL.h"

#include <filesystem>
#include <mutex>
#include <optional>

// The application's bundle: its resource folder. On Linux that is the folder "resources" beside
// the running executable (the build tree links the source tree's resources/ there), or, when
// that does not exist, "../share/<name>" relative to the executable (installed), <name> being
// the application's (ApplicationNames).
class CFBundle final : public CFObject {
public:
    // The resource folder as found above; nothing when neither exists.
    [[nodiscard]] std::optional<std::filesystem::path> resourceFolder() const;
    // Replaces the folder (`nothing` returns to the one found beside the executable). For tests.
    void setResourceFolder(std::optional<std::filesystem::path> folder);

    // The regular file "<name>.<type>" (or "<name>" without a type) of the resource folder,
    // optionally in `subfolder`; nothing when it does not exist or when a name is empty or
    // reaches outside the folder ("/" or "..").
    [[nodiscard]] std::optional<std::filesystem::path>
    findResource(const std::string& name, const std::string* type,
                 const std::string* subfolder) const;

private:
    mutable std::mutex mutex_;
    std::optional<std::filesystem::path> override_;
};

using CFBundleRef = CFBundle*;

// The main bundle; owned by the system (not to be released). Any thread.
CFBundleRef CFBundleGetMainBundle();
// A new URL (CFRelease frees it) of the resource `name` of type `type` (null: the name alone) in
// `subDirName` (null: the resource folder itself); null when there is none. Any thread.
CFURLRef CFBundleCopyResourceURL(CFBundleRef bundle, CFStringRef name, CFStringRef type,
                                 CFStringRef subDirName);
