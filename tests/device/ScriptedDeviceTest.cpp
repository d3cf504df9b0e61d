#include "device/USBDevice.h"
#include "platform/iokit/IOKitLib.h"
#include "tests/platform/iokit/FakeDriverBackend.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>
#include <vector>

using driver::kStatusError;
using driver::kStatusSuccess;
using driver::Status;
using platform::iokit::testing::FakeDriverBackend;

namespace {

constexpr const char* kClass = "QvScriptedDriver";

// A driver scripted as a table of canned answers by command. A command without an entry is
// answered with its own record, 260 bytes.
struct Canned {
    Status status = kStatusSuccess;
    // Only the size reported back; the handler writes a whole record whatever this says.
    std::size_t size = sizeof(QV_Dispatch);
    std::optional<QV_Dispatch> record; // written over the caller's record
};

class ScriptedDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake().setMethodHandler([this](driver::ServiceId, std::uint32_t,
                                       std::span<const std::byte> in, std::span<std::byte> out,
                                       std::size_t& outSize) {
            QV_Dispatch record;
            std::memcpy(&record, in.data(), sizeof record);
            const auto it = answers_.find(record.command);
            const Canned canned = it != answers_.end() ? it->second : Canned{};
            if (canned.record)
                record = *canned.record;
            std::memcpy(out.data(), &record, sizeof record);
            outSize = canned.size;
            return canned.status;
        });
        QV_Dispatch version;
        version.setWord(0, 0x01020400); // major 1: layout A
        answers_[QVE_ReadDriverVersion] = {kStatusSuccess, sizeof(QV_Dispatch), version};
        fake().plug(kClass);

        mach_port_t master = 0;
        IOMasterPort(MACH_PORT_NULL, &master);
        io_iterator_t iterator = 0;
        IOServiceGetMatchingServices(master, IOServiceMatching(kClass), &iterator);
        const io_service_t service = IOIteratorNext(iterator);
        IOObjectRelease(iterator);
        mach_port_deallocate(mach_task_self(), master);
        device_ = std::make_unique<USBDevice>(service);
        IOObjectRelease(service);
        ASSERT_TRUE(device_->open(true));
    }

    void TearDown() override {
        // The object goes first, while the fake still has the device and the handler it was opened
        // with.
        device_.reset();
        fake().reset();
    }

    static FakeDriverBackend& fake() { return FakeDriverBackend::instance(); }

    // The commands of the records sent since `from`.
    static std::vector<QV_Dispatch> sentSince(std::size_t from) {
        // `from` is the log length noted before the action. If nothing was sent since, the loop
        // does not run and the result is empty.
        std::vector<QV_Dispatch> records;
        const auto calls = fake().calls();
        for (std::size_t i = from; i < calls.size(); ++i) {
            QV_Dispatch record;
            std::memcpy(&record, calls[i].input.data(), sizeof record);
            records.push_back(record);
        }
        return records;
    }

    std::map<std::uint32_t, Canned> answers_;
    std::unique_ptr<USBDevice> device_;
};

// Each row makes one call and checks result, count, buffer and the command sent. The rows also pin
// the mapping from code to command: 0 to 18, 1 to 19, 38 to 21 and 39 to 20.
TEST_F(ScriptedDeviceTest, DeviceIoControlCopiesAtMost256BytesAndEndsTextsWithNul) {
    QV_Dispatch full;
    // The payload holds no NUL, so a 0 at the end of a text can only come from the device object.
    full.payload.fill('x');
    for (std::uint32_t command : {18u, 19u, 21u})
        answers_[command] = {kStatusSuccess, sizeof(QV_Dispatch), full};
    answers_[20] = {kStatusError, sizeof(QV_Dispatch), full};

    struct Case {
        const char* name;
        unsigned handle; // only tested for 0
        int code;
        bool withBuffer;
        std::uint32_t outSize;
        bool result;
        std::uint32_t count;               // at bytesReturned afterwards; starts as 77
        std::uint32_t copied;              // bytes written to the buffer
        bool nul;                          // the last copied byte is 0
        std::optional<std::uint32_t> sent; // the driver command, or nothing sent
    };
    // Text 0 in 64 bytes gives 63 'x' and a NUL, count 64. Code 38 with room for 300 gives 256 'x'
    // and no NUL. A null buffer or no room still sends the command and succeeds, with count 0. A
    // code without an entry sends nothing but sets the count to 0, while a zero handle leaves it
    // at 77.
    const std::vector<Case> cases{
        {"text 0 in 64 bytes", 1, 0, true, 64, true, 64, 64, true, 18},
        {"text 1 in 64 bytes", 1, 1, true, 64, true, 64, 64, true, 19},
        {"above 256", 1, 38, true, 300, true, 256, 256, false, 21},
        {"null buffer", 1, 0, false, 64, true, 0, 0, false, 18},
        {"no room", 1, 38, true, 0, true, 0, 0, false, 21},
        {"failed dispatch", 1, 39, true, 4, false, 0, 0, false, 20},
        {"code without entry", 1, 2, true, 64, false, 0, 0, false, std::nullopt},
        {"code 40", 1, 40, true, 64, false, 0, 0, false, std::nullopt},
        {"negative code", 1, -1, true, 64, false, 0, 0, false, std::nullopt},
        {"zero handle", 0, 0, true, 64, false, 77, 0, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Holds the largest size asked for, 300, so that bytes 256 to 299 can show a copy that
        // runs too far.
        std::array<unsigned char, 300> buffer;
        buffer.fill(0xEE);
        std::uint32_t count = 77;
        const std::size_t before = fake().calls().size();
        EXPECT_EQ(device_->DeviceIoControl(c.handle, c.code, nullptr, 0,
                                           c.withBuffer ? buffer.data() : nullptr, c.outSize,
                                           &count, nullptr),
                  c.result);
        EXPECT_EQ(count, c.count);
        // The closing NUL is not an 'x', so it is added to the tally by hand.
        const auto copied = static_cast<std::uint32_t>(
            std::ranges::count(buffer, static_cast<unsigned char>('x')) + (c.nul ? 1 : 0));
        EXPECT_EQ(copied, c.copied);
        if (c.nul) {
            EXPECT_EQ(buffer[c.copied - 1], 0);
        }
        // The largest copy is 256, so this index stays inside the buffer. With nothing copied it
        // looks at the first byte.
        EXPECT_EQ(buffer[c.copied], 0xEE) << "nothing past the copy length";
        const auto sent = sentSince(before);
        if (c.sent) {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].command, *c.sent);
        } else {
            EXPECT_TRUE(sent.empty());
        }
    }
}

TEST_F(ScriptedDeviceTest, DeviceToHostCopiesNoMoreThanAskedWhateverLengthTheDriverReports) {
    QV_Dispatch::LayoutA answer;
    answer.command = QVE_UsbRequest;
    // More than either size asked for below, so a copy that went by the driver's length would
    // overrun the request.
    answer.length = 200;
    answer.data.fill(0xAB);
    answers_[QVE_UsbRequest] = {kStatusSuccess, sizeof(QV_Dispatch),
                                std::bit_cast<QV_Dispatch>(answer)};
    for (const unsigned short asked : {16, 128}) {
        SCOPED_TRACE(asked);
        // One byte more than the largest request, so that buffer[128] exists as a guard.
        std::array<char, 129> buffer;
        buffer.fill(0x11);
        ASSERT_TRUE(device_->request(kDirectionDeviceToHost, kLevelVendor, kRecipientDevice, 0x55,
                                     0, 0, buffer.data(), asked));
        EXPECT_EQ(std::ranges::count(buffer, static_cast<char>(0xAB)), asked);
        EXPECT_EQ(buffer[asked], 0x11) << "the rest of the buffer keeps its content";
    }
}

TEST_F(ScriptedDeviceTest, CPortBytesGoOutIn255ByteChunks) {
    struct Case {
        std::uint32_t length;
        std::vector<std::uint32_t> chunks;
    };
    std::vector<unsigned char> bytes(600);
    // The pattern repeats after 251 bytes, not 255, so chunks start on different values: 0, then 4
    // at byte 255, then 8 at byte 510. A chunk sent twice or from the wrong offset shows.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(i % 251);
    for (const Case& c : std::vector<Case>{{255, {255}}, {256, {255, 1}}, {600, {255, 255, 90}}}) {
        SCOPED_TRACE(c.length);
        const std::size_t before = fake().calls().size();
        ASSERT_TRUE(USBDevice::sendCPortBytesStatic(device_.get(), bytes.data(), c.length));
        std::vector<std::uint32_t> chunks;
        std::vector<unsigned char> received;
        for (const QV_Dispatch& record : sentSince(before)) {
            EXPECT_EQ(record.command, QVE_SendCPortBytes);
            // The first payload byte is the chunk's length, which is why a chunk ends at 255; the
            // data follows it. For 600 bytes the lengths are 255, 255 and 90.
            chunks.push_back(record.payload[0]);
            received.insert(received.end(), record.payload.begin() + 1,
                            record.payload.begin() + 1 + record.payload[0]);
        }
        EXPECT_EQ(chunks, c.chunks);
        // Compares only as many bytes as were received; the chunk lengths above account for the
        // total.
        EXPECT_TRUE(std::equal(received.begin(), received.end(), bytes.begin()));
    }
    const std::size_t before = fake().calls().size();
    EXPECT_TRUE(device_->sendCPortBytes(0, bytes.data()));
    EXPECT_TRUE(device_->sendCPortBytes(10, nullptr));
    EXPECT_EQ(fake().calls().size(), before) << "nothing to send";

    // Stays in force for the rest of the test. 600 bytes would take three chunks, so a single new
    // call shows that the first failure stopped the loop.
    answers_[QVE_SendCPortBytes] = {kStatusError, sizeof(QV_Dispatch), std::nullopt};
    EXPECT_FALSE(device_->sendCPortBytes(600, bytes.data()));
    EXPECT_EQ(fake().calls().size(), before + 1) << "a failed chunk ends the sending";
    EXPECT_FALSE(USBDevice::sendCPortBytesStatic(nullptr, bytes.data(), 10));
    // Unlike sendCPortBytes, which takes a null buffer as nothing to send, this one fails.
    EXPECT_FALSE(device_->writeXqData(nullptr, 10));
}

} // namespace
