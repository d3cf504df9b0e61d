/*
 * Linear search of quorvanBulkDevices, ending at the first pair equal to this one.
 */
#include "device/VIDPID.h"

bool VIDPID::isQuorvanBulkDevice(bool value) const {
    for (const VIDPID& device : quorvanBulkDevices)
        if (isDevice(device.vendorId, device.productId))
            return value;
    return false;
}
