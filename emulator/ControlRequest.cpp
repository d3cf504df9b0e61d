#include "emulator/ControlRequest.h"

namespace emulator {

RequestKind ControlRequest::kind() const {
    if (recipient != kRecipientDevice)
        return RequestKind::Other;
    if (level == kVendorRequest && bRequest == kRequestBlock)
        return direction == kHostToDevice   ? RequestKind::WriteBlock
               : direction == kDeviceToHost ? RequestKind::ReadBlock
                                            : RequestKind::Other;
    if (direction != kHostToDevice)
        return RequestKind::Other;
    if (level == kStandardRequest && bRequest == kRequestCommit && wIndex == kCommitIndex)
        return RequestKind::Commit;
    if (level == kVendorRequest && bRequest == kRequestReplug)
        return RequestKind::Replug;
    return RequestKind::Other;
}

} // namespace emulator
