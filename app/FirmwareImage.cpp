#include "app/FirmwareImage.h"

#include "app/CFHolder.h"
#include "app/FWUpdater.h"
#include "platform/Translation.h"
#include "platform/toolbox/CFBundle.h"
#include "platform/toolbox/CFReadStream.h"

#include <cstdio>
#include <cstring>
#include <string>

char resourceGeneral[kResourceGeneralSize];

namespace {

void reportImageTrouble(const std::string& file, const char* trouble) {
    std::fprintf(stderr, tr("Firmware image %s %s\n"), file.c_str(), trouble);
}

// A header digit's value: its code minus that of '0', modulo 256.
std::int32_t digit(char ch) {
    return static_cast<unsigned char>(ch - '0');
}

} // namespace

const char* loadSingleBinResource() {
    const CFHolder<CFURLRef> url(CFBundleCopyResourceURL(
        CFBundleGetMainBundle(), CFSTR("rk7700_v101"), CFSTR("bin"), nullptr));
    if (!url) {
        reportImageTrouble("rk7700_v101.bin", tr("is missing from the application's resources."));
        return nullptr;
    }
    const std::string file = url->path().string();
    const CFHolder<CFReadStreamRef> stream(
        CFReadStreamCreateWithFile(kCFAllocatorDefault, url.get()));
    if (!stream || !CFReadStreamOpen(stream.get())) {
        reportImageTrouble(file, tr("cannot be opened."));
        return nullptr;
    }
    auto* into = reinterpret_cast<std::uint8_t*>(resourceGeneral);
    CFIndex total = 0;
    constexpr auto room = static_cast<CFIndex>(kResourceGeneralSize);
    while (total < room) {
        const CFIndex read = CFReadStreamRead(stream.get(), into + total, room - total);
        if (read < 0) {
            reportImageTrouble(file, tr("cannot be read."));
            return nullptr;
        }
        if (read == 0)
            break;
        total += read;
    }
    // A short file would leave the body's end to whatever an earlier read left in the buffer.
    if (total < static_cast<CFIndex>(kImageFileSize)) {
        char trouble[200];
        std::snprintf(trouble, sizeof trouble,
                      tr("is %ld bytes long; an image needs its 8-byte header and %zu-byte body "
                         "(%zu bytes)."),
                      static_cast<long>(total), kImageBodySize, kImageFileSize);
        reportImageTrouble(file, trouble);
        return nullptr;
    }
    return resourceGeneral;
}

const char* loadBinResource([[maybe_unused]] int productId) {
    return loadSingleBinResource();
}

QvVersion imageHeaderVersion(const char* header) {
    QvVersion version;
    version.major = digit(header[0]);
    version.minor = 10 * digit(header[1]) + digit(header[2]);
    version.stage = digit(header[3]);
    version.build = 100 * digit(header[4]) + 10 * digit(header[5]) + digit(header[6]);
    version.letter = header[7];
    return version;
}

bool initFileversion(char* out) {
    const char* image = loadSingleBinResource();
    if (image == nullptr) {
        std::snprintf(out, kImageVersionTextSize, "%s", "1.00");
        return false;
    }
    QvVersion version = imageHeaderVersion(image);
    FWMakeVersionStringHALVEN(version);
    std::snprintf(out, kImageVersionTextSize, "%s (k%c)", version.versionText, version.letter);
    return true;
}

int FWMakeVersionStringHALVEN(QvVersion& version) {
    return _qvapiMakeVersionString(version);
}

int FWMakeVersionStringQUORVAN(QvVersion& version) {
    return _qvapiMakeVersionStringFirmware(version);
}

bool FWUpdater::loadRom(const char* header) {
    imageLength = 0;
    if (imageBuffer)
        std::memset(imageBuffer.get(), 0, kImageBodySize);
    if (header == nullptr || header[0] == '\0' || !imageBuffer)
        return false;
    imageLength = static_cast<std::int32_t>(kImageBodySize);
    std::memcpy(imageBuffer.get(), header + kImageHeaderSize, kImageBodySize);
    const QvVersion parsed = imageHeaderVersion(header);
    imageVersion.major = parsed.major;
    imageVersion.minor = parsed.minor;
    imageVersion.stage = parsed.stage;
    imageVersion.build = parsed.build;
    imageVersion.letter = parsed.letter;
    return true;
}

bool requestImageBlock(USBDevice& device, EDirection direction, std::size_t block, char* data) {
    return device.request(direction, kLevelVendor, kRecipientDevice, kRequestBlock, 0,
                          static_cast<unsigned short>(block), data, kImageBlockSize);
}

void FWUpdater::populateFirmwareList() {}

void FWUpdater::OnSelchangeComboFirmware() {}

bool FWUpdater::downloadFirmware(char* buffer) {
    std::lock_guard lock(deviceLock);
    USBDevice* held = device;
    if (held == nullptr)
        return false;
    for (std::size_t block = 0; block < kImageBlockCount; ++block) {
        if (!requestImageBlock(*held, kDirectionDeviceToHost, block,
                               buffer + block * kImageBlockSize))
            return false;
    }
    return true;
}
