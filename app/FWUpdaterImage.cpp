/*
 * Moves the firmware image between memory and the device. loadRom splits an image into the
 * updater's body buffer and version fields, and downloadFirmware reads the device's body back
 * block by block under the device lock.
 */
#include "app/FWUpdater.h"
#include "app/FirmwareImage.h"
#include "device/USBDevice.h"

#include <cstring>

bool FWUpdater::loadRom(const char* header) {
    imageLength = 0;
    if (imageBuffer)
        std::memset(imageBuffer.get(), 0, kImageBodySize);
    if (header == nullptr || header[0] == '\0' || !imageBuffer)
        return false;
    // Set only after the checks have passed, so a refused load leaves the length at 0.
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

void FWUpdater::populateFirmwareList() {}

void FWUpdater::OnSelchangeComboFirmware() {}

bool FWUpdater::downloadFirmware(char* buffer) {
    std::lock_guard lock(deviceLock);
    USBDevice* held = device;
    if (held == nullptr)
        return false;
    // Fills 112 blocks of 128 bytes, so `buffer` needs 14336 bytes; a failed request leaves the
    // earlier blocks written.
    for (std::size_t block = 0; block < kImageBlockCount; ++block) {
        if (!requestImageBlock(*held, kDirectionDeviceToHost, block,
                               buffer + block * kImageBlockSize))
            return false;
    }
    return true;
}
