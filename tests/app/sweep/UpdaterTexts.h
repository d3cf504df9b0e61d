#pragma once

// The updater's status texts that the sweep reads, as the tests' C locale shows them.
namespace sweep::text {

inline constexpr const char* kNoDevice = "Device not detected.";
// The procedure's plain texts: where it is, not a message to read.
inline constexpr const char* kWaitingForDropOff = "Unplug the device now";
inline constexpr const char* kWaitingForReturn = "wait for device attaching...";
// The messages.
inline constexpr const char* kSuccess = "Update to version 1.01 successful. Unplug the device now.";
inline constexpr const char* kFlashFailed = "Failed updating firmware. Unplug the device now.";
inline constexpr const char* kResetFailed = "Reset device failed.\r\nUnplug the device and retry.";
inline constexpr const char* kUpdateFailed = "Update failed. Unplug the device now.";
inline constexpr const char* kCancelled =
    "Update cancelled. The device keeps its firmware 1.00 (kA).";
inline constexpr const char* kNotSuitable =
    "This update is not suitable for your device.\nPlease contact your manufacturer.";
// The failure description of a write that fails at block 5.
inline constexpr const char* kWriteFailedAtBlock5 = "Write failed at address 0x0280.";

} // namespace sweep::text
