#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace platform {

// A decoded picture: 8-bit RGBA pixels, straight (not premultiplied) alpha, rows top to bottom
// without padding. Immutable once decoded, so views and front ends share it freely.
class Image {
public:
    // Decodes PNG bytes; null when they are not a PNG image or one larger than
    // `kMaxPixels`. `source` names where the bytes came from (a file path), for front ends
    // that would rather load the file themselves.
    static std::shared_ptr<const Image> decodePng(std::span<const std::uint8_t> bytes,
                                                  std::string source);

    static constexpr std::size_t kMaxPixels = std::size_t{1} << 24;

    [[nodiscard]] int width() const { return width_; }
    [[nodiscard]] int height() const { return height_; }
    [[nodiscard]] int stride() const { return width_ * 4; }
    [[nodiscard]] const std::vector<std::uint8_t>& rgba() const { return rgba_; }
    [[nodiscard]] const std::string& source() const { return source_; }

private:
    Image(int width, int height, std::vector<std::uint8_t> rgba, std::string source);

    int width_;
    int height_;
    std::vector<std::uint8_t> rgba_;
    std::string source_;
};

} // namespace platform
