#pragma once

#include "device/APIScanResult.h"
#include "device/VIDPID.h"
#include "driver/QvModel.h"

#include <array>
#include <cstdint>

// The device-information record that callers fill and `scanAPIDeviceInfo` reads. Every count
// names the valid entries of the array beside it; a count above the array's capacity stands for
// the capacity, so no reader ever goes past an array.

struct APIFormatInfo {
    std::uint8_t format0;
    std::uint8_t format1;
    // Non-zero: the rates are the range minRate..maxRate; zero: they are listed in `rates`.
    std::uint8_t continuous;
    std::uint8_t rateCount;
    std::uint32_t minRate;
    std::uint32_t maxRate;
    std::array<std::uint32_t, 16> rates;
};

struct APIEndpointInfo {
    std::uint16_t maxPacketSize;
    // Bit 7 set: device to host.
    std::uint8_t address;
    std::uint8_t attributes; // not read by the scan
};

struct APIAltSettingInfo {
    // Must be 1 for an alternate setting of a special device to match.
    std::uint8_t flag;
    std::uint8_t alternateSetting; // not read by the scan
    std::uint8_t endpointCount;
    APIFormatInfo format;
    std::array<APIEndpointInfo, 4> endpoints;
};

struct APIInterfaceInfo {
    // 1: device-to-host side; 0: host-to-device side.
    std::uint8_t isInput;
    std::uint8_t interfaceNumber; // not read by the scan
    std::uint8_t altSettingCount;
    std::array<APIAltSettingInfo, 16> altSettings;
};

struct APIConfigurationInfo {
    std::uint8_t configurationValue; // not read by the scan
    std::uint8_t attributes;         // not read by the scan
    std::uint8_t interfaceCount;
    std::array<APIInterfaceInfo, 16> interfaces;
};

struct APIDeviceInfo {
    std::uint16_t vendorId;
    std::uint16_t productId;
    std::uint8_t configurationCount;
    std::array<APIConfigurationInfo, 4> configurations;
};

// Devices whose alternate settings are matched by side and `flag` instead of by endpoint: three
// of the brand's models, then one of a third firm, two of a fourth and three of a fifth.
inline constexpr std::uint16_t kSpecialPartnerVendorIdA = 0x3C15;
inline constexpr std::uint16_t kSpecialPartnerVendorIdB = 0x3D22;
inline constexpr std::uint16_t kSpecialPartnerVendorIdC = 0x3E30;
inline constexpr std::array<VIDPID, 9> specialDevices{{
    {qvmodel::kVendorId, qvmodel::kRK5820.productId},
    {qvmodel::kVendorId, 0x5840},
    {qvmodel::kVendorId, qvmodel::kRK7700.productId},
    {kSpecialPartnerVendorIdA, 0x0001},
    {kSpecialPartnerVendorIdB, 0x0010},
    {kSpecialPartnerVendorIdB, 0x0011},
    {kSpecialPartnerVendorIdC, 0x0100},
    {kSpecialPartnerVendorIdC, 0x0101},
    {kSpecialPartnerVendorIdC, 0x0102},
}};

// Finds in configuration `configurationIndex` the first alternate setting, in the order
// interface, alternate setting, endpoint, that carries the format (format0, format1), offers
// `rate` (ranges only when `discreteOnly` is false) and has an endpoint fit for the direction:
// `output` true is host to device.
APIScanResult scanAPIDeviceInfo(const APIDeviceInfo& info, unsigned int configurationIndex,
                                unsigned int rate, unsigned char format0, unsigned char format1,
                                bool discreteOnly, bool output);

// Bytes per sample of the widths the formats use (16, 20, 24, 32 bits); 0 for any other width.
[[nodiscard]] int KWAudio__bytesFromBits(int bits);
