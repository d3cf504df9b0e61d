/*
 * Loads a whole file into memory, checking its size before allocating.
 */
#include "platform/corefoundation/CGDataProvider.h"

#include <fstream>
#include <system_error>

CGDataProviderRef CGDataProviderCreateWithURL(CFURLRef url) {
    if (!url)
        return nullptr;
    std::error_code error;
    const auto size = std::filesystem::file_size(url->path(), error);
    if (error || size > CGDataProvider::kMaxBytes)
        return nullptr;
    std::ifstream file(url->path(), std::ios::binary);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    // Fails if the file has shrunk since its size was taken; bytes appended since then are left
    // out.
    if (!file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size)))
        return nullptr;
    return new CGDataProvider(url->path(), std::move(bytes));
}
