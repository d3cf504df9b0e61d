#pragma once

#include "platform/corefoundation/CFBase.h"
#include "platform/corefoundation/CGDataProvider.h"
#include "platform/corefoundation/Image.h"

#include <memory>

// A decoded image, shared with the views that show it.
class CGImage final : public CFObject {
public:
    explicit CGImage(std::shared_ptr<const platform::Image> image) : image_(std::move(image)) {}
    [[nodiscard]] const std::shared_ptr<const platform::Image>& image() const { return image_; }

private:
    std::shared_ptr<const platform::Image> image_;
};

using CGImageRef = CGImage*;
using CGFloat = double;

enum CGColorRenderingIntent { kCGRenderingIntentDefault = 0 };

// A new image (CFRelease frees it) decoded from the provider's PNG bytes; null for a null
// provider or bytes that are not a PNG image (or one too large, Image::kMaxPixels). The decode
// array and the interpolation flag are accepted for the callers' sake; the picture is always
// decoded as stored and front ends scale it smoothly.
CGImageRef CGImageCreateWithPNGDataProvider(CGDataProviderRef provider, const CGFloat* decode,
                                            bool shouldInterpolate, CGColorRenderingIntent intent);
