#pragma once

#include "platform/corefoundation/CFBase.h"

#include <filesystem>

// A file URL: a path in the file system.
class CFURL final : public CFObject {
public:
    explicit CFURL(std::filesystem::path path) : path_(std::move(path)) {}
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

using CFURLRef = const CFURL*;
