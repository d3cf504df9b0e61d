#include "app/FirmwareImage.h"

#include "app/FWUpdateRecord.h"
#include "app/FileKind.h"
#include "app/QuotedText.h"
#include "platform/Translation.h"
#include "platform/corefoundation/CFBundle.h"
#include "platform/corefoundation/CFHolder.h"
#include "platform/corefoundation/CFReadStream.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <zlib.h>

char resourceGeneral[kResourceGeneralSize];

namespace {

// `trouble` has to be translated already, since only the surrounding sentence goes through tr
// here.
void reportImageTrouble(const std::string& file, const char* trouble) {
    std::fprintf(stderr, tr("Firmware image %s %s\n"), file.c_str(), trouble);
}

// A header digit's value: its code minus that of '0', modulo 256.
std::int32_t digit(char ch) {
    // A character that is no digit still gives a number: ':' becomes 10 and '/' becomes 255.
    // headerWellFormed is what rejects such a header.
    return static_cast<unsigned char>(ch - '0');
}

// The firmware's own version record at the start of the body (resources/firmware-format.md).
constexpr std::array<char, 4> kRecordMagic{'R', 'K', 'F', 'W'};
// Offsets from the start of the body: the magic at 0, the version word at 4, the text at 8 to 23
// and the checksum at 24 to 27.
constexpr std::size_t kRecordVersionOffset = 4;
constexpr std::size_t kRecordTextOffset = 8;
constexpr std::size_t kRecordTextSize = 16;
constexpr std::size_t kRecordChecksumOffset = 24;
constexpr std::size_t kHeaderDigits = 7;

std::uint32_t load32(const unsigned char* bytes) {
    // Puts the bytes together with the lowest first, whatever the host's byte order: 01 02 03 04
    // gives 0x04030201.
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// CRC-32 of the whole body with the record's checksum field taken as zero.
std::uint32_t bodyChecksum(const unsigned char* body) {
    // The stored checksum cannot cover itself, so the CRC runs over bytes 0 to 23, then four
    // zeros, then bytes 28 to 14335. Each call continues from the previous result.
    constexpr std::array<Bytef, 4> zeros{};
    uLong crc = crc32(0, body, kRecordChecksumOffset);
    crc = crc32(crc, zeros.data(), zeros.size());
    const std::size_t rest = kRecordChecksumOffset + zeros.size();
    crc = crc32(crc, body + rest, static_cast<uInt>(kImageBodySize - rest));
    return static_cast<std::uint32_t>(crc);
}

// The header as it stands, with bytes that are not printable written as \xNN.
std::string quotedHeader(const char* header) {
    return quotedText(std::string_view(header, kImageHeaderSize), '"');
}

bool headerWellFormed(const char* header) {
    // Stops at the first character that is not a digit, then tests the eighth. "1023015A" passes,
    // while "1023015a" fails on its lower-case letter.
    for (std::size_t i = 0; i < kHeaderDigits; ++i)
        if (header[i] < '0' || header[i] > '9')
            return false;
    return header[kHeaderDigits] >= 'A' && header[kHeaderDigits] <= 'Z';
}

// The packed version word that the body's record must hold for this header.
std::uint32_t packedWord(const QvVersion& version) {
    // Major 1, minor 1, stage 0 and letter A pack to 0x01010041. The build number has no place in
    // the word, so the word alone cannot tell two builds apart.
    return static_cast<std::uint32_t>(version.major) << 24 |
           static_cast<std::uint32_t>(version.minor) << 16 |
           static_cast<std::uint32_t>(version.stage) << 8 |
           static_cast<unsigned char>(version.letter);
}

std::optional<std::string> recordTrouble(const char* header, const unsigned char* body) {
    if (std::memcmp(body, kRecordMagic.data(), kRecordMagic.size()) != 0)
        return tr("has no firmware version record at the start of its body.");
    const auto* text = reinterpret_cast<const char*>(body + kRecordTextOffset);
    // The terminator must lie within the 16-byte field before strcmp and %s below read it as a C
    // string.
    if (std::memchr(text, 0, kRecordTextSize) == nullptr)
        return tr("has a firmware version record whose text is not terminated.");
    // Compared before the version, so that a damaged body is reported as damaged and not as a
    // different version.
    const std::uint32_t stated = load32(body + kRecordChecksumOffset);
    if (const std::uint32_t actual = bodyChecksum(body); actual != stated) {
        char trouble[96];
        std::snprintf(trouble, sizeof trouble,
                      tr("is damaged: its body's CRC-32 is 0x%08X, its version record says "
                         "0x%08X."),
                      actual, stated);
        return trouble;
    }
    QvVersion expected = imageHeaderVersion(header);
    // Fills versionText, which imageHeaderVersion leaves empty and the comparison below needs.
    FWMakeVersionStringHALVEN(expected);
    const std::uint32_t word = load32(body + kRecordVersionOffset);
    // The record states its version twice, as a word and as text, and both have to match the
    // header. The word's low byte is the letter that the message shows for the body.
    if (word != packedWord(expected) || std::strcmp(text, expected.versionText) != 0) {
        char trouble[160];
        std::snprintf(trouble, sizeof trouble,
                      tr("says version %s (k%c) in its header, but its body is firmware %s "
                         "(k%c)."),
                      expected.versionText, expected.letter, text, static_cast<char>(word & 0xFF));
        return trouble;
    }
    return std::nullopt;
}

constexpr const char* kImageFileName = "rk7700_v101.bin";

// True, with the trouble told, when `file` is there but not a regular file (a device, a FIFO, a
// directory), which is named without being opened.
bool refusedAsNotRegular(const std::filesystem::path& file) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0 || S_ISREG(status.st_mode))
        return false;
    char trouble[128];
    std::snprintf(trouble, sizeof trouble, tr("is not a regular file: it is %s."),
                  fileKindText(status.st_mode));
    reportImageTrouble(file.string(), trouble);
    return true;
}

// Why the bundle found no image: the resources hold none, or what they hold under its name is not
// a regular file.
void reportMissingImage() {
    const auto folder = CFBundleGetMainBundle()->resourceFolder();
    if (folder && refusedAsNotRegular(*folder / kImageFileName))
        return;
    reportImageTrouble(kImageFileName, tr("is missing from the application's resources."));
}

// A file may be longer than its header and body; the rest is never read, but a file much longer
// than an image may not be the one meant, so its length is told.
void reportExcess(const std::filesystem::path& file) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    if (error || size <= kImageFileSize)
        return;
    std::fprintf(stderr,
                 tr("Firmware image %s has %ju bytes beyond its header and body (%zu bytes); "
                    "they are ignored, and the image is used as it is.\n"),
                 file.c_str(), size - kImageFileSize, kImageFileSize);
}

// Reads and checks the image file at `url` into resourceGeneral, as loadSingleBinResource says.
const char* readImageFile(CFURLRef url) {
    const std::string file = url->path().string();
    const CFHolder<CFReadStreamRef> stream(CFReadStreamCreateWithFile(kCFAllocatorDefault, url));
    if (!stream || !CFReadStreamOpen(stream.get())) {
        reportImageTrouble(file, tr("cannot be opened."));
        return nullptr;
    }
    auto* into = reinterpret_cast<std::uint8_t*>(resourceGeneral);
    CFIndex total = 0;
    constexpr auto room = static_cast<CFIndex>(kResourceGeneralSize);
    while (total < room) {
        const CFIndex read = CFReadStreamRead(stream.get(), into + total, room - total);
        if (read < 0) {
            reportImageTrouble(file, tr("cannot be read."));
            return nullptr;
        }
        if (read == 0)
            break;
        total += read;
    }
    // A short file would leave the body's end to whatever an earlier read left in the buffer.
    if (total < static_cast<CFIndex>(kImageFileSize)) {
        char trouble[200];
        std::snprintf(trouble, sizeof trouble,
                      tr("is %ld bytes long; an image needs its 8-byte header and %zu-byte body "
                         "(%zu bytes)."),
                      static_cast<long>(total), kImageBodySize, kImageFileSize);
        reportImageTrouble(file, trouble);
        return nullptr;
    }
    if (const std::optional<std::string> trouble = imageTrouble(resourceGeneral)) {
        reportImageTrouble(file, trouble->c_str());
        return nullptr;
    }
    reportExcess(url->path());
    return resourceGeneral;
}

} // namespace

const char* loadSingleBinResource() {
    const CFHolder<CFURLRef> url(CFBundleCopyResourceURL(
        CFBundleGetMainBundle(), CFSTR("rk7700_v101"), CFSTR("bin"), nullptr));
    if (!url) {
        reportMissingImage();
        return nullptr;
    }
    return readImageFile(url.get());
}

const char* loadImageFile(const std::filesystem::path& file) {
    if (refusedAsNotRegular(file))
        return nullptr;
    const CFHolder<CFURLRef> url(new CFURL(file));
    return readImageFile(url.get());
}

std::optional<std::string> imageTrouble(const char* image) {
    // The form comes first because recordTrouble derives the expected version from these digits.
    // `image` must point to a complete header and body, as no length is passed.
    if (!headerWellFormed(image)) {
        // The quoted header takes at most 34 characters: eight bytes of four characters each, and
        // two quotes.
        char trouble[160];
        std::snprintf(trouble, sizeof trouble,
                      tr("has the version header %s; it must be seven digits and a letter A-Z."),
                      quotedHeader(image).c_str());
        return trouble;
    }
    return recordTrouble(image, reinterpret_cast<const unsigned char*>(image) + kImageHeaderSize);
}

const char* loadBinResource([[maybe_unused]] int productId) {
    return loadSingleBinResource();
}

QvVersion imageHeaderVersion(const char* header) {
    QvVersion version;
    // "1023015A" gives major 1, minor 2, stage 3, build 15 and letter A. All eight characters are
    // read without a check, so the caller must supply that many.
    version.major = digit(header[0]);
    version.minor = 10 * digit(header[1]) + digit(header[2]);
    version.stage = digit(header[3]);
    version.build = 100 * digit(header[4]) + 10 * digit(header[5]) + digit(header[6]);
    version.letter = header[7];
    return version;
}

bool initFileversion(char* out) {
    return imageVersionText(loadSingleBinResource(), out);
}

bool imageVersionText(const char* image, char* out) {
    if (image == nullptr) {
        std::snprintf(out, kImageVersionTextSize, "%s", "1.00");
        return false;
    }
    std::snprintf(out, kImageVersionTextSize, "%s",
                  versionWithLetter(imageHeaderVersion(image)).c_str());
    return true;
}

int FWMakeVersionStringHALVEN(QvVersion& version) {
    return _qvapiMakeVersionString(version);
}

int FWMakeVersionStringQUORVAN(QvVersion& version) {
    return _qvapiMakeVersionStringFirmware(version);
}

bool requestImageBlock(USBDevice& device, EDirection direction, std::size_t block, char* data) {
    // The block number travels as the request's 16-bit index, which holds the image's blocks 0 to
    // 111. `data` must span 128 bytes in both directions.
    return device.request(direction, kLevelVendor, kRecipientDevice, kRequestBlock, 0,
                          static_cast<unsigned short>(block), data, kImageBlockSize);
}
