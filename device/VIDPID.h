#pragma once

#include "driver/QvModel.h"

#include <array>
#include <cstdint>

// A USB vendor and product ID pair, tested against the devices the driver interface knows.
class VIDPID {
public:
    constexpr VIDPID(unsigned short vendor, unsigned short product)
        : vendorId(vendor), productId(product) {}

    [[nodiscard]] constexpr bool isDevice(unsigned short vendor, unsigned short product) const {
        return vendorId == vendor && productId == product;
    }
    // `value` if this pair is a bulk device, otherwise false: true only when asked with true.
    [[nodiscard]] bool isQuorvanBulkDevice(bool value) const;

    std::uint16_t vendorId;
    std::uint16_t productId;
};

// Devices whose input side runs over bulk endpoints: six of the maker's, three of a second firm.
inline constexpr std::uint16_t kBulkPartnerVendorId = 0x3B07;
inline constexpr std::array<VIDPID, 9> quorvanBulkDevices{{
    {qvmodel::kVendorId, 0x0110},
    {qvmodel::kVendorId, 0x0120},
    {qvmodel::kVendorId, 0x0130},
    {qvmodel::kVendorId, 0x0210},
    {qvmodel::kVendorId, 0x0220},
    {qvmodel::kVendorId, 0x0230},
    {kBulkPartnerVendorId, 0x0001},
    {kBulkPartnerVendorId, 0x0002},
    {kBulkPartnerVendorId, 0x0003},
}};
