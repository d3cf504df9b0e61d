// The pure parts of the updater: the driver's class name, the driver's version from its property
// list, and the image file: its header's version text, and files that are not an image.

#include "app/FWUpdater.h"
#include "app/FirmwareImage.h"
#include "emulator/FirmwareBody.h"
#include "platform/toolbox/headless/HeadlessFrontEnd.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <plist/plist.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using platform::toolbox::headless::HeadlessFrontEnd;

// A driverMajor of 0 is also what getMajorVersionFromPList gives for a list it cannot use, so the
// table covers that outcome too.
struct ClassNameCase {
    char release;
    int driverMajor;
    const char* className;
};

// Release and major are tested together: '8' with 2 or 0 gives the Tiger name, while '8' with 1
// and '9' with 2 both give the plain one. A major of 0 counts as "other than 1".
TEST(DriverClassName, KeepsTigerOnlyOnRelease8WithADriverOtherThanMajor1) {
    const ClassNameCase cases[] = {
        {'8', 2, "KWKernelDeviceHalvenRK7700Tiger"},
        {'8', 0, "KWKernelDeviceHalvenRK7700Tiger"}, // no property list
        {'8', 1, "KWKernelDeviceHalvenRK7700"},
        {'9', 2, "KWKernelDeviceHalvenRK7700"},
        {'9', 1, "KWKernelDeviceHalvenRK7700"},
        {'6', 0, "KWKernelDeviceHalvenRK7700"},
        {'\0', 0, "KWKernelDeviceHalvenRK7700"}, // uname failed
    };
    for (const ClassNameCase& c : cases)
        EXPECT_EQ(driverClassName(c.release, c.driverMajor), c.className)
            << "release " << c.release << ", driver " << c.driverMajor;
}

// A scratch file that goes with the test.
class ScratchFile {
public:
    // Only the path is made here, not the file, so a test can use it as a missing file until its
    // first write. The process id keeps test processes running side by side apart.
    explicit ScratchFile(const std::string& name)
        : path(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(getpid()))) {}
    ~ScratchFile() { std::filesystem::remove(path); }
    // A copy would hold the same path, and the first of the two destroyed would remove the file
    // under the other.
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    // Opening truncates, so a shorter text leaves nothing of a longer one behind. The temporary
    // stream closes at the end of the statement, which puts the bytes in the file before the
    // caller reads it.
    void write(const char* bytes, std::size_t size) const {
        std::ofstream(path, std::ios::binary).write(bytes, static_cast<std::streamsize>(size));
    }
    void write(const std::string& bytes) const { write(bytes.data(), bytes.size()); }

    std::filesystem::path path;
};

enum class PListFormat { xml, binary };

// A property list with `value` under `key`, made by libplist.
void writePList(const ScratchFile& file, PListFormat format, const char* key, plist_t value) {
    // plist_t is a void pointer, hence the unique_ptr to void. Freeing the dictionary frees the
    // nodes set in it, also when the assertion below returns early.
    const std::unique_ptr<void, decltype(&plist_free)> dict(plist_new_dict(), &plist_free);
    plist_dict_set_item(dict.get(), "CFBundleIdentifier", plist_new_string("com.halven.rk7700"));
    // The dictionary takes over `value`, so callers pass a fresh node and must not free it.
    plist_dict_set_item(dict.get(), key, value);
    char* bytes = nullptr;
    std::uint32_t size = 0;
    if (format == PListFormat::xml)
        plist_to_xml(dict.get(), &bytes, &size);
    else
        plist_to_bin(dict.get(), &bytes, &size);
    // A failed ASSERT leaves only this function; the calling test goes on with whatever the file
    // held before.
    ASSERT_NE(bytes, nullptr);
    file.write(bytes, size);
    std::free(bytes);
}

struct PListCase {
    const char* value;
    int major;
};

TEST(MajorVersionFromPList, ReadsTheNumberBeforeThePointFromXMLAndBinaryLists) {
    // "  3.02.1" gives 3 because leading spaces are skipped and reading stops at the first point;
    // "12" needs no point. "v2.1" does not start with a number, and 99999999999 exceeds a 32-bit
    // int (2147483647), so both give 0.
    const PListCase cases[] = {{"2.1", 2},  {"1.0", 1}, {"  3.02.1", 3},     {"12", 12},
                               {"v2.1", 0}, {"", 0},    {"99999999999.1", 0}};
    const ScratchFile file("rk7700-plist");
    for (const PListFormat format : {PListFormat::xml, PListFormat::binary}) {
        for (const PListCase& c : cases) {
            // Each pass rewrites the same path, so the expected values hold only if the list is
            // read afresh on every call.
            writePList(file, format, "QVModuleVersionString", plist_new_string(c.value));
            EXPECT_EQ(getMajorVersionFromPList(file.path.c_str()), c.major)
                << c.value << (format == PListFormat::xml ? " (XML)" : " (binary)");
        }
    }
}

TEST(MajorVersionFromPList, GivesZeroForAListItCannotUse) {
    const ScratchFile file("rk7700-plist");
    // Must come before the first writePList, while no file exists at the path.
    EXPECT_EQ(getMajorVersionFromPList(file.path.c_str()), 0); // missing
    EXPECT_EQ(getMajorVersionFromPList(nullptr), 0);
    writePList(file, PListFormat::xml, "OtherKey", plist_new_string("2.1"));
    EXPECT_EQ(getMajorVersionFromPList(file.path.c_str()), 0);
    // The right key with an integer node: a value that is not a string gives 0, not 2.
    writePList(file, PListFormat::binary, "QVModuleVersionString", plist_new_uint(2));
    EXPECT_EQ(getMajorVersionFromPList(file.path.c_str()), 0);
    // XML that breaks off after the key, with no value and no closing tags.
    file.write("<?xml version=\"1.0\"?><plist><dict><key>QVModuleVersionString</key>");
    EXPECT_EQ(getMajorVersionFromPList(file.path.c_str()), 0);
    file.write("2.1");
    EXPECT_EQ(getMajorVersionFromPList(file.path.c_str()), 0);
}

struct HeaderCase {
    const char* header;
    const char* text;
};

class ImageHeader : public ::testing::Test {
protected:
    void SetUp() override { HeadlessFrontEnd::useResourceFolder(folder); }
    void TearDown() override {
        HeadlessFrontEnd::shared().reset();
        std::filesystem::remove_all(folder);
    }

    // The image file: `header`, then the first `bodySize` bytes of a body whose version record
    // states the header's version, as an image made for that version carries.
    void writeImage(const char* header, std::size_t bodySize = kImageBodySize) {
        // The tests' folder does not exist until this call, and later calls find it in place.
        std::filesystem::create_directories(folder);
        QvVersion version = imageHeaderVersion(header);
        // Has to precede synthesizeBody, which is given version.versionText along with the parsed
        // fields.
        FWMakeVersionStringHALVEN(version);
        body = emulator::synthesizeBody(emulator::FirmwareVersion{
            static_cast<std::uint8_t>(version.major), static_cast<std::uint8_t>(version.minor),
            static_cast<std::uint8_t>(version.stage), version.letter, version.versionText});
        // Copies exactly kImageHeaderSize bytes whatever the string's length, so `header` must
        // have at least that many.
        std::string bytes(header, kImageHeaderSize);
        // `bodySize` may be smaller than the body, to make a short image, but not larger: append
        // would read past the array.
        bytes.append(reinterpret_cast<const char*>(body.data()), bodySize);
        std::ofstream(folder / "rk7700_v101.bin", std::ios::binary) << bytes;
    }

    // Kept after writeImage so that tests can compare the loaded image with the bytes written.
    emulator::FirmwareBody body{};

    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("rk7700-image-" + std::to_string(getpid()));
};

TEST_F(ImageHeader, GivesTheTitleVersionInTheReleaseForm) {
    // A header is one digit of major, two of minor, one of stage, three of build and a letter.
    // "2032015B" splits into 2, 03, 2, 015 and B, giving 2.03b15 (kB); in "1014000A" stage 4 with
    // build 0 adds no suffix.
    const HeaderCase cases[] =
        {
            {"1014000A", "1.01 (kA)"},      {"2032015B", "2.03b15 (kB)"},
            {"0993999Z", "0.99rc999 (kZ)"}, {"1050001Q", "1.05d1 (kQ)"},
            {"1017003A", "1.01d3 (kA)"}, // stage 7 has no name: development
            {"1011002A", "1.01a2 (kA)"},
        };
    for (const HeaderCase& c : cases) {
        writeImage(c.header);
        char text[kImageVersionTextSize]{};
        EXPECT_TRUE(initFileversion(text)) << c.header;
        EXPECT_STREQ(text, c.text) << c.header;
    }
}

TEST_F(ImageHeader, ParsesEachFieldAndTakesNonDigitsAsTheyAre) {
    const QvVersion version = imageHeaderVersion("1014000A");
    EXPECT_EQ(version.major, 1);
    EXPECT_EQ(version.minor, 1);
    EXPECT_EQ(version.stage, 4);
    EXPECT_EQ(version.build, 0);
    EXPECT_EQ(version.letter, 'A');
    // ':' is one past '9'; ' ' is below '0' and wraps modulo 256.
    const QvVersion odd = imageHeaderVersion(":1 4000A");
    EXPECT_EQ(odd.major, 10);
    // ' ' is 32 and '0' is 48, so the digit is -16, or 240 modulo 256. The sum is 250, which still
    // fits in a byte.
    EXPECT_EQ(odd.minor, 10 * 1 + 240);
}

TEST_F(ImageHeader, LoadsAnImageOfExactlyHeaderAndBodyAndRefusesAShorterOne) {
    writeImage("1014000A");
    const char* image = loadBinResource(0x7700);
    ASSERT_NE(image, nullptr);
    // Compares addresses, not contents: the second call has to return the same buffer.
    EXPECT_EQ(loadBinResource(0x1234), image); // every model gets the same image
    // The last byte shows that the body was loaded to its end. The cast keeps a signed char from
    // comparing as negative with the unsigned byte.
    EXPECT_EQ(static_cast<std::uint8_t>(image[kImageFileSize - 1]), body.back());

    // Replaces the file after a successful load, so the refusal below also shows that the earlier
    // image is not handed out again.
    writeImage("1014000A", kImageBodySize - 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(loadSingleBinResource(), nullptr);
    char text[kImageVersionTextSize]{};
    EXPECT_FALSE(initFileversion(text));
    const std::string errors = testing::internal::GetCapturedStderr();
    // On failure the text is still filled in, with "1.00", although the result is false.
    EXPECT_STREQ(text, "1.00");
    // The 8 header bytes and 14335 body bytes make 14343, one short of the full 14344.
    EXPECT_NE(errors.find("is 14343 bytes long"), std::string::npos) << errors;
}

// What stands in the image's place is named for what it is, and never opened: a read of a device
// would never end, a FIFO would wait for a writer.
TEST_F(ImageHeader, RefusesWhatIsNotARegularFileByNamingItWithoutOpeningIt) {
    const std::filesystem::path image = folder / "rk7700_v101.bin";
    const struct {
        const char* name;
        // std::function lets lambdas of different types share one table. They capture `image` by
        // reference, so it must outlive the table.
        std::function<void()> make;
        const char* says;
    } cases[] = {
        {"/dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", image); },
         "is not a regular file: it is a character device."},
        {"/dev/urandom", [&] { std::filesystem::create_symlink("/dev/urandom", image); },
         "is not a regular file: it is a character device."},
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(image.c_str(), 0600), 0); },
         "is not a regular file: it is a FIFO."},
        {"a directory", [&] { std::filesystem::create_directory(image); },
         "is not a regular file: it is a directory."},
        {"nothing", [] {}, "rk7700_v101.bin is missing from the application's resources."},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        // Removes a symbolic link itself and not its target, so the device nodes stay untouched.
        // Clearing first also lets each `make` create its entry at a free path.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        each.make();
        testing::internal::CaptureStderr();
        EXPECT_EQ(loadSingleBinResource(), nullptr);
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_NE(errors.find(each.says), std::string::npos) << errors;
        // One newline means one message: a refusal reported twice, or followed by a second
        // complaint, fails here.
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    }
}

// A sound image followed by more bytes (here a sparse 2 GiB file) is used, and the bytes beyond it
// are counted on standard error; an image of exactly header and body is used without a word.
TEST_F(ImageHeader, CountsTheBytesBeyondASoundImageAndUsesIt) {
    writeImage("1014000A");
    testing::internal::CaptureStderr();
    EXPECT_NE(loadSingleBinResource(), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // The operand is widened before the shift, since 2 << 30 is 2147483648, one more than a 32-bit
    // int holds.
    constexpr std::uintmax_t kLong = std::uintmax_t{2} << 30;
    // Growing the file leaves the image at its start and makes the added range read as zeros.
    std::filesystem::resize_file(folder / "rk7700_v101.bin", kLong);
    testing::internal::CaptureStderr();
    const char* image = loadSingleBinResource();
    // Capture ends before the ASSERT, which could otherwise return with standard error still
    // redirected.
    const std::string errors = testing::internal::GetCapturedStderr();
    ASSERT_NE(image, nullptr) << errors;
    EXPECT_EQ(static_cast<std::uint8_t>(image[kImageFileSize - 1]), body.back());
    // The count is 2147483648 - 14344 = 2147469304.
    EXPECT_NE(errors.find("has " + std::to_string(kLong - kImageFileSize) +
                          " bytes beyond its header and body (14344 bytes); they are ignored, "
                          "and the image is used as it is."),
              std::string::npos)
        << errors;
}

} // namespace
