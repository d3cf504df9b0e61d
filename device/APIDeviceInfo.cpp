/*
 * Searches one configuration of a USB audio device for the first alternate setting that can carry
 * a requested stream, and reports where it is by index. The scan goes through interfaces in order
 * and their settings in order, testing format, then rate, then endpoints; the first setting to
 * pass all three ends it. Special and bulk devices are recognised once beforehand and change only
 * the endpoint test. The conversion from bits to bytes at the end stands apart from the scan.
 */
#include "device/APIDeviceInfo.h"

#include <algorithm>
#include <cstddef>
#include <span>

namespace {

// The valid entries of `entries`: a count beyond the array is held to its capacity.
template <typename T, std::size_t N>
std::span<const T> validEntries(std::uint8_t count, const std::array<T, N>& entries) {
    // A count of 9 on an array of 8 gives 8 entries; a count of 0 gives an empty span, in which no
    // search finds a match.
    return std::span<const T>(entries).first(std::min<std::size_t>(count, N));
}

bool isSpecialDevice(const VIDPID& device) {
    return std::ranges::any_of(specialDevices, [&](const VIDPID& special) {
        return device.isDevice(special.vendorId, special.productId);
    });
}

bool formatMatches(const APIFormatInfo& format, unsigned char format0, unsigned char format1) {
    return format.format0 == format0 && format.format1 == format1;
}

bool rateMatches(const APIFormatInfo& format, unsigned int rate, bool discreteOnly) {
    // A continuous format is judged by its range alone, both ends included: 44100 fits 8000 to
    // 48000, but is refused when discreteOnly is set. Otherwise the rate must equal a listed one.
    if (format.continuous != 0)
        return !discreteOnly && format.minRate <= rate && rate <= format.maxRate;
    return std::ranges::any_of(validEntries(format.rateCount, format.rates),
                               [rate](std::uint32_t listed) { return listed == rate; });
}

// A special device is matched by the interface's side and the setting's flag alone.
bool specialSideFits(const APIInterfaceInfo& interface, const APIAltSettingInfo& altSetting,
                     bool output) {
    // Compared for equality, so an isInput value other than 0 or 1 fits neither direction.
    const std::uint8_t wantedIsInput = output ? 0 : 1;
    return interface.isInput == wantedIsInput && altSetting.flag == 1;
}

// A bulk device's input side on a host-to-device interface carries no usable packets.
bool endpointFits(const APIEndpointInfo& endpoint, const APIInterfaceInfo& interface,
                  bool bulkDevice, bool output) {
    // The condition covers the whole && chain; the resulting 0 then fails the size test below.
    const unsigned int packetSize =
        bulkDevice && !output && interface.isInput != 1 ? 0 : endpoint.maxPacketSize;
    // Bit 7 of a USB endpoint address marks device-to-host: 0x81 serves input, 0x02 serves output.
    const bool deviceToHost = (endpoint.address & 0x80) != 0;
    return packetSize > 3 && deviceToHost != output;
}

bool hasSuitableEndpoint(const APIInterfaceInfo& interface, const APIAltSettingInfo& altSetting,
                         bool specialDevice, bool bulkDevice, bool output) {
    const auto endpoints = validEntries(altSetting.endpointCount, altSetting.endpoints);
    // A special device needs at least one endpoint, but its packet size and direction are not
    // examined.
    if (specialDevice)
        return !endpoints.empty() && specialSideFits(interface, altSetting, output);
    return std::ranges::any_of(endpoints, [&](const APIEndpointInfo& endpoint) {
        return endpointFits(endpoint, interface, bulkDevice, output);
    });
}

} // namespace

APIScanResult scanAPIDeviceInfo(const APIDeviceInfo& info, unsigned int configurationIndex,
                                unsigned int rate, unsigned char format0, unsigned char format1,
                                bool discreteOnly, bool output) {
    // The request is copied into the result up front, so it is returned even when nothing matches;
    // found is set only on a match.
    APIScanResult result;
    result.rate = rate;
    result.format0 = format0;
    result.format1 = format1;

    const VIDPID device(info.vendorId, info.productId);
    const auto configurations = validEntries(info.configurationCount, info.configurations);
    if (configurationIndex >= configurations.size())
        return result;
    // The count is passed as 8 bits, so a valid index is below 255 and the narrowing loses
    // nothing; the same holds for the two indices below.
    result.configurationIndex = static_cast<std::uint16_t>(configurationIndex);

    const bool specialDevice = isSpecialDevice(device);
    const bool bulkDevice = device.isQuorvanBulkDevice(true);
    const APIConfigurationInfo& configuration = configurations[configurationIndex];
    const auto interfaces = validEntries(configuration.interfaceCount, configuration.interfaces);
    for (std::size_t i = 0; i < interfaces.size(); ++i) {
        const APIInterfaceInfo& interface = interfaces[i];
        const auto altSettings = validEntries(interface.altSettingCount, interface.altSettings);
        for (std::size_t a = 0; a < altSettings.size(); ++a) {
            const APIAltSettingInfo& altSetting = altSettings[a];
            if (!formatMatches(altSetting.format, format0, format1) ||
                !rateMatches(altSetting.format, rate, discreteOnly) ||
                !hasSuitableEndpoint(interface, altSetting, specialDevice, bulkDevice, output))
                continue;
            result.found = true;
            result.interfaceIndex = static_cast<std::uint16_t>(i);
            result.altSettingIndex = static_cast<std::uint16_t>(a);
            return result;
        }
    }
    return result;
}

int KWAudio__bytesFromBits(int bits) {
    switch (bits) {
    case 16:
        return 2;
    // 20-bit samples take three whole bytes, as 24-bit ones do. Other sizes, 8 included, give 0,
    // which callers must not use as a divisor.
    case 20:
    case 24:
        return 3;
    case 32:
        return 4;
    default:
        return 0;
    }
}
