#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace platform::posix {

// The folder that holds the emulated driver daemon's socket: one that only its user can open.
// The daemon makes it; daemon and clients alike refuse one that is a symbolic link, is owned by
// another user or is open to the group or others, since whoever controls the folder controls
// which process answers as the driver.
class SocketDirectory {
public:
    explicit SocketDirectory(std::filesystem::path path) : path_(std::move(path)) {}

    // $XDG_RUNTIME_DIR/<name>, or /tmp/<name>-UID when XDG_RUNTIME_DIR is unset or empty.
    [[nodiscard]] static SocketDirectory standard(std::string_view name);

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    [[nodiscard]] std::filesystem::path socketPath() const { return path_ / "driver.sock"; }
    [[nodiscard]] std::filesystem::path lockPath() const { return path_ / "daemon.lock"; }

    // Makes the folder with mode 0700 when it is missing (its parent must exist), then checks it.
    // The reason it cannot be used, or nothing.
    [[nodiscard]] std::optional<std::string> create() const;
    // The reason the folder as it stands must not be used, or nothing.
    [[nodiscard]] std::optional<std::string> check() const;

private:
    std::filesystem::path path_;
};

} // namespace platform::posix
