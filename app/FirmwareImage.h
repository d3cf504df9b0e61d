#pragma once

#include "device/QvVersion.h"
#include "device/USBDevice.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

// The firmware image that the updater carries: the resource "rk7700_v101" of type "bin", an
// 8-character version header followed by the 14336-byte body (112 blocks of 128 bytes).

inline constexpr std::size_t kImageHeaderSize = 8;
inline constexpr std::size_t kImageBlockSize = 128;
inline constexpr std::size_t kImageBlockCount = 112;
inline constexpr std::size_t kImageBodySize = kImageBlockSize * kImageBlockCount;
inline constexpr std::size_t kImageFileSize = kImageHeaderSize + kImageBodySize;
inline constexpr std::size_t kResourceGeneralSize = 65536;
// The device requests that carry the image: vendor request 0x55 writes or reads block n (wIndex
// n), the standard request 0x0B with wIndex 1 commits what was written.
inline constexpr unsigned char kRequestBlock = 0x55;
inline constexpr unsigned char kRequestCommit = 0x0B;
inline constexpr unsigned short kCommitIndex = 1;
// Block `block` of the device's firmware memory by request 0x55: sends the kImageBlockSize bytes
// at `data`, or reads them into `data`. False when the request fails.
[[nodiscard]] bool requestImageBlock(USBDevice& device, EDirection direction, std::size_t block,
                                     char* data);
// Room that initFileversion needs for its text: a version text and " (kX)".
inline constexpr std::size_t kImageVersionTextSize = sizeof(QvVersion::versionText) + 8;

// Receives the resource file, at most its first 65536 bytes; filled anew by every read. Callers
// must not read it on two threads at once (the updater reads it under its device lock).
extern char resourceGeneral[kResourceGeneralSize];

// What keeps the image file at `image` (header and body) from being written to a device, as the
// end of a sentence that names the file; nothing when it is sound. The header must hold digits
// where it has numbers and a letter A-Z; the body must carry a valid version record (magic,
// terminated text, CRC-32 of the body) that states the header's version and letter, since that
// record is what the device runs and reports once the image is committed.
[[nodiscard]] std::optional<std::string> imageTrouble(const char* image);

// Reads the image file into resourceGeneral. Null, with one line on standard error naming the file
// and the trouble, when it is missing, is not a regular file (a device, a FIFO or a directory,
// which is never opened), cannot be read, is shorter than header and body, or is damaged
// (imageTrouble). A sound image in a longer file is used, with one line on standard error that
// counts the bytes beyond its header and body.
const char* loadSingleBinResource();
// The same for the image file `file` that the person chose instead of the resource.
const char* loadImageFile(const std::filesystem::path& file);
// Every model gets the same image: the product ID has no effect.
const char* loadBinResource(int productId);
// The image's version for the window title, e.g. "1.01 (kA)", into `out` (kImageVersionTextSize
// bytes). Without an image: "1.00" and false.
bool initFileversion(char* out);
// The same for the image file `image` (null: none).
bool imageVersionText(const char* image, char* out);

// The version the 8 header characters state: each digit is its character code minus '0', modulo
// 256; the letter is taken as it is. The texts stay empty.
QvVersion imageHeaderVersion(const char* header);

// The release form of the version ("1.01", "2.03b15") into `versionText`; its length.
int FWMakeVersionStringHALVEN(QvVersion& version);
// The dotted form ("1.1.4") into `versionText`; its length.
int FWMakeVersionStringQUORVAN(QvVersion& version);
