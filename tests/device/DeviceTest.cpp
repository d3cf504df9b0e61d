#include "tests/device/PluggedDeviceFixture.h"

#include <array>
#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using emulator::DeviceConfig;
using emulator::DeviceId;
using emulator::Fault;
using emulator::RequestKind;

namespace {

class DeviceTest : public PluggedDeviceFixture {
protected:
    // Comparing this count before and after an action shows whether the action reached the driver.
    [[nodiscard]] std::size_t logSize() const { return driver().requestLog(id_).size(); }
};

TEST_F(DeviceTest, OpenReadsTheDriverAndOpenAgainMakesNoCall) {
    DeviceConfig config;
    // Unpacks to major 1, minor 5, stage 2 and build 3. Stage 2 is written as b, which gives
    // "1.05b3".
    config.driverVersion = 0x01050203;
    USBDevice& device = plug(config);
    ASSERT_TRUE(device.open(true));
    EXPECT_TRUE(device.isOpen());
    EXPECT_STREQ(device.driverVersion.versionText, "1.05b3");
    EXPECT_EQ(device.driverVersion.letter, '0');
    EXPECT_STREQ(device.deviceText0, "RK-7700");
    EXPECT_TRUE(device.deviceFlag);

    // The same count is compared again after the close and the refused update call, so neither of
    // those may appear in the log either.
    const std::size_t calls = logSize();
    EXPECT_TRUE(device.open(true));
    EXPECT_EQ(logSize(), calls);

    device.close();
    EXPECT_FALSE(device.isOpen());
    EXPECT_FALSE(device.prepareFirmwareUpdate()) << "a closed device reaches nothing";
    EXPECT_EQ(logSize(), calls);
    // Closing a device that is already closed must be tolerated.
    device.close();
}

TEST_F(DeviceTest, OpenFailsAndStaysClosedWhenTheDriverVersionCannotBeRead) {
    // Open reads the driver version with command 22. One round makes that command fail, the other
    // makes its answer too short, and both must end in the same closed state.
    for (const Fault& fault : {Fault::failCommand(22), Fault::shortAnswer(22)}) {
        SCOPED_TRACE(fault.describe());
        USBDevice& device = plug();
        ASSERT_TRUE(driver().arm(id_, fault));
        EXPECT_FALSE(device.open(true));
        EXPECT_FALSE(device.isOpen());
        // The object keeps its instance number although the connection failed; it is the closed
        // state that makes replugDevice refuse.
        EXPECT_NE(device.getDeviceInstance(), 0u);
        EXPECT_FALSE(device.replugDevice());
        driver().reset();
    }
    EXPECT_FALSE(USBDevice(0).open(true)) << "no service, no connection";
}

TEST_F(DeviceTest, ASizeCheckRejectsA259ByteAnswerThatACheckFreeCommandAccepts) {
    USBDevice& device = plugOpen();
    // Command 33 belongs to prepareFirmwareUpdate and command 23 to getFirmwareVersion. Both
    // answers are shortened alike, so the different outcomes come from the size check alone.
    ASSERT_TRUE(driver().arm(id_, Fault::shortAnswer(33)));
    ASSERT_TRUE(driver().arm(id_, Fault::shortAnswer(23)));
    EXPECT_FALSE(device.prepareFirmwareUpdate());
    QvVersion version;
    EXPECT_TRUE(device.getFirmwareVersion(version));
    EXPECT_STREQ(version.versionText, "1.0.4");
}

// Write a block, then read it back, in the layout of each driver version.
TEST_F(DeviceTest, RequestsTravelInTheLayoutOfTheDriversMajorVersion) {
    // The top byte makes these major versions 1, 2 and 0. Whatever layout is used on the way, the
    // driver must decode the same ControlRequest from each.
    for (const std::uint32_t driverVersion : {0x01020400u, 0x02000400u, 0x00090400u}) {
        SCOPED_TRACE(driverVersion);
        DeviceConfig config;
        config.driverVersion = driverVersion;
        USBDevice& device = plugOpen(config);
        ASSERT_TRUE(device.prepareFirmwareUpdate());
        std::array<char, 128> block;
        // 7 is odd, so i * 7 + 1 gives 128 different byte values even after wrapping at 256. A
        // shifted or reordered block would therefore not compare equal.
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>(i * 7 + 1);
        ASSERT_TRUE(device.request(kDirectionHostToDevice, kLevelVendor, kRecipientDevice, 0x55, 0,
                                   3, block.data(), 128));
        const auto log = driver().requestLog(id_);
        ASSERT_TRUE(log.back().request.has_value());
        EXPECT_EQ(*log.back().request, (emulator::ControlRequest{0, 0x40, 0, 0x55, 0, 3, 128}));
        const auto memory = driver().updateMemory(id_);
        // The argument 3 selects the fourth block of 128 bytes, so the data must lie at offset
        // 384.
        EXPECT_EQ(std::memcmp(memory->data() + 3 * 128, block.data(), 128), 0);

        std::array<char, 128> back{};
        ASSERT_TRUE(device.request(kDirectionDeviceToHost, kLevelVendor, kRecipientDevice, 0x55, 0,
                                   3, back.data(), 128));
        EXPECT_EQ(back, block);
        // Only the first field differs from the write: 0x80 for device to host where the write had
        // 0.
        EXPECT_EQ(*driver().requestLog(id_).back().request,
                  (emulator::ControlRequest{0x80, 0x40, 0, 0x55, 0, 3, 128}));
        driver().reset();
    }
}

TEST_F(DeviceTest, RequestLengthAndBufferEdges) {
    USBDevice& device = plugOpen();
    ASSERT_TRUE(device.prepareFirmwareUpdate());
    // One byte more than the largest transfer, so the refused call below still has a buffer of the
    // length it names.
    std::array<char, 129> block{};
    std::size_t calls = logSize();
    EXPECT_FALSE(device.request(kDirectionHostToDevice, kLevelVendor, kRecipientDevice, 0x55, 0, 0,
                                block.data(), 129));
    EXPECT_EQ(logSize(), calls) << "more than 128 bytes: nothing is sent";

    EXPECT_TRUE(device.request(kDirectionDeviceToHost, kLevelVendor, kRecipientDevice, 0x55, 0, 0,
                               nullptr, 128));
    EXPECT_EQ(logSize(), calls + 1) << "a null buffer still sends the request";

    // A request without data: length 0 goes with a null buffer and still has to arrive, where the
    // emulator classes it as a commit.
    EXPECT_TRUE(device.request(kDirectionHostToDevice, kLevelStandard, kRecipientDevice, 0x0B, 0, 1,
                               nullptr, 0));
    const auto log = driver().requestLog(id_);
    EXPECT_TRUE(log.back().isRequest(RequestKind::commit));
}

TEST_F(DeviceTest, VersionReadsUnpackTheDriversWords) {
    DeviceConfig config;
    // Stage 4 is the form without a suffix, so the text read below is "1.05" and the build number
    // 2 does not show.
    config.driverVersion = 0x01050402;
    // 'A' is 65, which is why both build and letter are expected to carry it.
    config.firmware = {1, 2, 3, 'A', "1.02"};
    USBDevice& device = plugOpen(config);

    QvVersion version;
    ASSERT_TRUE(device.getFirmwareVersion(version));
    EXPECT_EQ(version.major, 1);
    EXPECT_EQ(version.minor, 2);
    EXPECT_EQ(version.stage, 3);
    EXPECT_EQ(version.build, 65);
    EXPECT_EQ(version.letter, 'A');
    EXPECT_STREQ(version.versionText, "1.2.3");
    EXPECT_STREQ(version.reportedText, "1.02");

    ASSERT_TRUE(device.getDriverVersion(version));
    EXPECT_STREQ(version.versionText, "1.05");
    EXPECT_STREQ(version.reportedText, "") << "every read clears the record first";

    QV_DeviceDescriptor descriptor;
    ASSERT_TRUE(device.getDeviceDescriptor(descriptor));
    EXPECT_EQ(descriptor.productId, qvmodel::kRK7700.productId);

    // The two faults differ in weight. If 24 fails, only reportedText is lost and the read
    // succeeds; if 23 fails, the read fails and the record is left cleared, not holding the values
    // of the read before.
    ASSERT_TRUE(driver().arm(id_, Fault::failCommand(24)));
    ASSERT_TRUE(device.getFirmwareVersion(version)) << "the device's own text is optional";
    EXPECT_STREQ(version.reportedText, "");
    ASSERT_TRUE(driver().arm(id_, Fault::failCommand(23)));
    EXPECT_FALSE(device.getFirmwareVersion(version));
    EXPECT_EQ(version.major, 0);
    EXPECT_EQ(version.letter, 0);
}

TEST(QvVersionTest, TextForms) {
    struct Case {
        std::int32_t major, minor, stage, build;
        const char* release;
        const char* firmware;
    };
    for (const Case& c : std::vector<Case>{{1, 5, 4, 2, "1.05", "1.5.4"},
                                           {1, 5, 2, 3, "1.05b3", "1.5.2"},
                                           {1, 5, 7, 3, "1.05d3", "1.5.7"},
                                           {1, 5, 0, 9, "1.05d9", "1.5.0"},
                                           {1, 5, 1, 9, "1.05a9", "1.5.1"},
                                           {2, 10, 3, 1, "2.10rc1", "2.10.3"},
                                           {1, 100, 4, 0, "1.100", "1.100.4"}}) {
        SCOPED_TRACE(c.release);
        QvVersion version;
        version.major = c.major;
        version.minor = c.minor;
        version.stage = c.stage;
        version.build = c.build;
        EXPECT_EQ(_qvapiMakeVersionString(version), static_cast<int>(std::strlen(c.release)));
        EXPECT_STREQ(version.versionText, c.release);
        EXPECT_EQ(_qvapiMakeVersionStringFirmware(version),
                  static_cast<int>(std::strlen(c.firmware)));
        EXPECT_STREQ(version.versionText, c.firmware);
    }
    const QvVersion unpacked = qvapiUnpackVersion(0x01020341);
    EXPECT_EQ(unpacked.major, 1);
    EXPECT_EQ(unpacked.minor, 2);
    EXPECT_EQ(unpacked.stage, 3);
    EXPECT_EQ(unpacked.build, 0x41);
}

// The updater's worker sends requests while the main thread may close the device.
TEST_F(DeviceTest, CloseWhileAnotherThreadSendsMakesItsCallsFail) {
    USBDevice& device = plugOpen();
    std::atomic<bool> closed{false};
    std::atomic<int> sent{0};
    std::atomic<int> failedAfterClose{0};
    std::thread worker([&] {
        std::array<char, 128> block{};
        // Ends after ten failed requests that began after the close. If requests went on
        // succeeding, the loop would not end and the join below would wait with it.
        while (failedAfterClose < 10) {
            // Read before the request, so that a failure counts only if close had already returned
            // when the request began. A request that fails while the close is under way is simply
            // not counted.
            const bool wasClosed = closed;
            const bool ok = device.request(kDirectionDeviceToHost, kLevelVendor, kRecipientDevice,
                                           0x55, 0, 0, block.data(), 128);
            if (ok)
                ++sent;
            else if (wasClosed)
                ++failedAfterClose;
        }
    });
    // Waits until requests are flowing, so that the close falls among them and not before the
    // worker has started.
    while (sent < 10)
        std::this_thread::yield();
    device.close();
    // Set after close has returned; any earlier and wasClosed would no longer prove that the
    // device was closed.
    closed = true;
    // The worker uses the locals and the device by reference, so it has to end before they go.
    worker.join();
    EXPECT_FALSE(device.isOpen());
}

} // namespace
