/*
 * Decodes PNG bytes through libpng's simplified API in two steps: the header comes first, so that
 * the dimensions can be checked before memory for the pixels is allocated.
 */
#include "platform/corefoundation/Image.h"

#include <png.h>

namespace platform {

Image::Image(int width, int height, std::vector<std::uint8_t> rgba, std::string source)
    : width_(width), height_(height), rgba_(std::move(rgba)), source_(std::move(source)) {}

std::shared_ptr<const Image> Image::decodePng(std::span<const std::uint8_t> bytes,
                                              std::string source) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size()))
        return nullptr;
    // Widened before multiplying: in 32 bits, 65536 x 65536 would wrap to 0. 4096 x 4096 is
    // exactly kMaxPixels and still accepted.
    const std::size_t pixels = std::size_t{png.width} * png.height;
    if (pixels == 0 || pixels > kMaxPixels) {
        // finish_read is not reached on this path, so the decoder's state must be freed here.
        png_image_free(&png);
        return nullptr;
    }
    png.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> rgba(pixels * 4);
    // finish_read frees the decoder's state whether it succeeds or not.
    if (!png_image_finish_read(&png, nullptr, rgba.data(), 0, nullptr))
        return nullptr;
    // make_shared cannot call the private constructor.
    return std::shared_ptr<const Image>(new Image(static_cast<int>(png.width),
                                                  static_cast<int>(png.height), std::move(rgba),
                                                  std::move(source)));
}

} // namespace platform
