/*
 * Lists the devices that discovery finds, with the image's verdict for each. listDevices loads the
 * image first, so an unusable one ends the run before discovery starts. During discovery
 * readDevice copies what is needed into a vector of Listed; the output, the notice for an empty
 * list and the late returns work from that vector after qvapiTerm.
 */
#include "app/cli/CliDeviceList.h"

#include "app/DriverNotice.h"
#include "app/FWLateReturns.h"
#include "app/FWUpdater.h"
#include "app/FirmwareImage.h"
#include "app/JsonText.h"
#include "app/cli/CliCommandLine.h"
#include "app/cli/CliDeviceId.h"
#include "app/cli/ImageVerdict.h"
#include "device/QvapiDiscovery.h"
#include "device/USBDevice.h"
#include "driver/QvModel.h"

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

// Holds copies rather than a USBDevice pointer, because it is read after discovery has ended.
struct Listed {
    std::string serial;
    std::uint32_t port = 0;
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
    // The chain stops at the first failure, so a device that does not open is asked nothing more.
    const bool read = device->open(true) && device->getDeviceDescriptor(descriptor) &&
                      device->getFirmwareVersion(firmware);
    device->close();
    // The descriptor starts zeroed, so this lookup is defined even after a failed read; its result
    // counts only together with read.
    const auto model = qvmodel::byProductId(descriptor.productId);
    if (read && model)
        listed.push_back({device->getSerialNumber(), device->getLocationID(),
                          std::string(model->name), firmware});
}

// Keys in the order the manual page lists them.
nlohmann::ordered_json documentOf(const std::vector<Listed>& listed, const QvVersion& image) {
    // Made an array explicitly, so that an empty list prints as [] and not as null. The ordered
    // type keeps the keys as inserted, where nlohmann::json would sort them.
    nlohmann::ordered_json devices = nlohmann::ordered_json::array();
    for (const Listed& device : listed)
        devices.push_back(
            nlohmann::ordered_json{{"id", deviceId(device.serial, device.port)},
                                   {"serial", device.serial},
                                   {"port", device.port},
                                   {"model", device.model},
                                   {"firmware", versionWithLetter(device.firmware)},
                                   {"letter", std::string(1, device.firmware.letter)},
                                   {"image", versionWithLetter(image)},
                                   {"verdict", verdictName(imageVerdict(device.firmware, image))}});
    return nlohmann::ordered_json{{"schema", 1}, {"devices", std::move(devices)}};
}

} // namespace

int listDevices(bool json, const std::optional<std::string>& imageFile, std::FILE* out,
                std::FILE* err) {
    const char* loaded = imageFile ? loadImageFile(*imageFile) : loadSingleBinResource();
    if (loaded == nullptr)
        return kExitFailedUnchanged;
    const QvVersion image = imageHeaderVersion(loaded);
    std::vector<Listed> listed;
    GUID className{};
    // The buffer starts zeroed and the copy stops one short of its size, so the name stays
    // null-terminated and a longer one is cut.
    installedDriverClassName().copy(className, sizeof className - 1);
    // readDevice gets &listed back as its context, so the vector must outlive discovery.
    qvapiInit(readDevice, &listed, className);
    qvapiTerm();
    if (json)
        std::fprintf(out, "%s\n", jsonText(documentOf(listed, image)).c_str());
    else
        for (const Listed& device : listed)
            std::fprintf(out, "%s\t%s\t%s\t%s\t%s\n", deviceId(device.serial, device.port).c_str(),
                         device.model.c_str(), versionWithLetter(device.firmware).c_str(),
                         versionWithLetter(image).c_str(),
                         std::string(verdictName(imageVerdict(device.firmware, image))).c_str());
    // Without the flush, a listing written to a pipe could sit in the buffer while the history is
    // waited for.
    std::fflush(out);
    // The JSON document with its empty array has been printed by now, so a script can still parse
    // the output beside status 4.
    if (listed.empty()) {
        const DriverNotice notice = DriverNotice::of(qvapiDriverReach());
        std::fprintf(err, "%s\n", notice.noDevice.c_str());
        if (!notice.hint.empty())
            std::fprintf(err, "%s\n", notice.hint.c_str());
        return kExitNoDevice;
    }
    // After the listing, so that a history that keeps it waiting never delays what scripts read
    // first; the exit waits for it at most the history's append wait.
    FWLateReturns lateReturns{FWUpdateHistory(FWUpdateHistory::defaultFile())};
    for (const Listed& device : listed)
        lateReturns.deviceSeen(device.serial, versionWithLetter(device.firmware));
    return kExitDone;
}
