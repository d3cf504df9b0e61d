/*
 * Compares each readable attached device with the bundled image and prints the result. listDevices
 * loads the image, then runs discovery, whose callback readDevice adds to the vector passed as its
 * context; printing starts after discovery has been ended.
 */
#include "app/cli/CliDeviceList.h"

#include "app/FWUpdater.h"
#include "app/FirmwareImage.h"
#include "app/cli/CliCommandLine.h"
#include "app/cli/ImageVerdict.h"
#include "device/QvapiDiscovery.h"
#include "device/USBDevice.h"
#include "driver/QvModel.h"
#include "platform/Translation.h"

#include <string>
#include <vector>

namespace {

// Holds copies, so printing needs no device object once discovery is over.
struct Listed {
    std::string model;
    QvVersion firmware;
};

// Discovery's callback: each device present, read while discovery still holds it.
void readDevice(void* context, USBDevice* device, QVAPI_CBEvent event) {
    if (event != QVAPI_DeviceAttached || device == nullptr)
        return;
    auto& listed = *static_cast<std::vector<Listed>*>(context);
    QV_DeviceDescriptor descriptor{};
    QvVersion firmware;
    // The chain stops at the first step that fails, and close runs in either case, even after a
    // failed open.
    const bool read = device->open(true) && device->getDeviceDescriptor(descriptor) &&
                      device->getFirmwareVersion(firmware);
    device->close();
    const auto model = qvmodel::byProductId(descriptor.productId);
    // A device that cannot be read or has an unknown product ID gets no line; if no other device
    // remains, the command ends with status 4.
    if (read && model)
        listed.push_back({std::string(model->name), firmware});
}

// The first word of a version text: "1.01" of "1.01 (kA)".
std::string versionOnly(const QvVersion& version) {
    const std::string text = versionWithLetter(version);
    // Without a space, find returns npos and substr keeps the whole text.
    return text.substr(0, text.find(' '));
}

} // namespace

int listDevices(std::FILE* out, std::FILE* err) {
    const char* imageFile = loadSingleBinResource();
    if (imageFile == nullptr)
        return kExitFailedUnchanged;
    const QvVersion image = imageHeaderVersion(imageFile);
    std::vector<Listed> listed;
    GUID className{};
    // One byte is held back from the zeroed buffer, so the name stays terminated.
    installedDriverClassName().copy(className, sizeof className - 1);
    qvapiInit(readDevice, &listed, className);
    qvapiTerm();
    if (listed.empty()) {
        std::fprintf(err, "%s\n", tr("Device not detected."));
        return kExitNoDevice;
    }
    for (const Listed& device : listed) {
        const std::string verdict(verdictName(imageVerdict(device.firmware, image)));
        std::fprintf(out, "%s %s %c %s %s\n", device.model.c_str(),
                     versionOnly(device.firmware).c_str(), device.firmware.letter,
                     versionOnly(image).c_str(), verdict.c_str());
    }
    return kExitDone;
}
