/*
 * Wraps a decoded PNG in a counted object.
 */
#include "platform/corefoundation/CGImage.h"

CGImageRef CGImageCreateWithPNGDataProvider(CGDataProviderRef provider, const CGFloat*, bool,
                                            CGColorRenderingIntent) {
    if (!provider)
        return nullptr;
    // The path goes along as the image's source name; the image keeps its own pixels.
    auto image = platform::Image::decodePng(provider->bytes(), provider->path().string());
    return image ? new CGImage(std::move(image)) : nullptr;
}
