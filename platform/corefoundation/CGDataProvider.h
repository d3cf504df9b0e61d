#pragma once

#include "platform/corefoundation/CFBase.h"
#include "platform/corefoundation/CFURL.h"

#include <cstdint>
#include <filesystem>
#include <vector>

// A data provider: the bytes of a file, read when the provider is made.
class CGDataProvider final : public CFObject {
public:
    CGDataProvider(std::filesystem::path path, std::vector<std::uint8_t> bytes)
        : path_(std::move(path)), bytes_(std::move(bytes)) {}

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    [[nodiscard]] const std::vector<std::uint8_t>& bytes() const { return bytes_; }

    static constexpr std::uintmax_t kMaxBytes = std::uintmax_t{64} << 20;

private:
    std::filesystem::path path_;
    std::vector<std::uint8_t> bytes_;
};

using CGDataProviderRef = CGDataProvider*;

// A new provider (CFRelease frees it) with the bytes of the URL's file; null for a null URL, a
// file that cannot be read, or one larger than kMaxBytes.
CGDataProviderRef CGDataProviderCreateWithURL(CFURLRef url);
