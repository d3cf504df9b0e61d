/*
 * Sorts a control request by its setup fields, testing the recipient first and then the block
 * request, the one accepted in both directions. Commit, which also needs wIndex 1, and replug
 * count only from host to device.
 */
#include "emulator/ControlRequest.h"

namespace emulator {

RequestKind ControlRequest::kind() const {
    if (recipient != kRecipientDevice)
        return RequestKind::other;
    if (level == kVendorRequest && bRequest == kRequestBlock)
        return direction == kHostToDevice   ? RequestKind::writeBlock
               : direction == kDeviceToHost ? RequestKind::readBlock
                                            : RequestKind::other;
    if (direction != kHostToDevice)
        return RequestKind::other;
    if (level == kStandardRequest && bRequest == kRequestCommit && wIndex == kCommitIndex)
        return RequestKind::commit;
    if (level == kVendorRequest && bRequest == kRequestReplug)
        return RequestKind::replug;
    return RequestKind::other;
}

} // namespace emulator
