#include "tests/device/PluggedDeviceFixture.h"

#include <array>
#include <bit>
#include <functional>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using emulator::DeviceId;
using emulator::Fault;

namespace {

// A record answered in place that a member's caller passes in, filled with this beforehand, so
// that an untouched record shows.
constexpr unsigned char kUntouched = 0xA5;

template <class Record>
using BytesOf = std::array<unsigned char, sizeof(Record)>;

template <class Record>
Record untouched() {
    BytesOf<Record> bytes;
    bytes.fill(kUntouched);
    return std::bit_cast<Record>(bytes);
}

template <class Record>
bool isUntouched(const Record& record) {
    return std::bit_cast<BytesOf<Record>>(record) ==
           std::bit_cast<BytesOf<Record>>(untouched<Record>());
}

// A member's result as a number. Members that fill a record give a field of it after success,
// and after failure 0 when the record is untouched (anything else is a fault).
template <class Record>
std::int64_t filled(bool answered, const Record& record, std::int64_t field) {
    if (answered)
        return field;
    return isUntouched(record) ? 0 : -99;
}

class USBDeviceAudioTest : public PluggedDeviceFixture {
protected:
    // Plugs a fresh RK-7700 at its power-on settings and opens it, with nothing in its log.
    USBDevice& plugOpen() {
        unplug();
        USBDevice& device = PluggedDeviceFixture::plugOpen();
        driver().clearRequestLog(id_);
        return device;
    }

    // The commands that reached the device since the last look.
    std::vector<std::uint32_t> sent() {
        std::vector<std::uint32_t> commands;
        for (const auto& entry : driver().requestLog(id_))
            commands.push_back(entry.command);
        driver().clearRequestLog(id_);
        return commands;
    }

    // The control-logic register as the driver holds it, bypassing the members under test.
    void writeRegister(std::uint8_t value) {
        QV_Dispatch record(5);
        record.payload[0] = value;
        ASSERT_TRUE(device_->dispatch(record, false));
        sent();
    }
    std::uint8_t readRegister() {
        QV_Dispatch record(4);
        EXPECT_TRUE(device_->dispatch(record, false));
        sent();
        return record.payload[0];
    }
};

} // namespace

// Against the emulated RK-7700 at power-on: 6 configurations (48 kHz current), buffer sizes 64 to
// 2048 (256 current), the internal clock with a locked S/PDIF input at 48 kHz, identity routing,
// codec attenuations at 0x0FF, streaming running.
TEST_F(USBDeviceAudioTest, EachMemberSendsItsCommandTakesItsAnswerAndFailsWithItsValue) {
    const QV_DeviceConfiguration quad{96000, 24, 12, 12, 4};
    struct Case {
        const char* name;
        std::uint32_t command; // written out on purpose: an oracle for driver/QVE_DriverCommand.h
        bool sizeCheck;
        std::function<std::int64_t(USBDevice&)> call;
        std::int64_t answer;
        std::int64_t failure;
    };
    const Case cases[] = {
        {"getDigitalOutSelector", 2, true, [](USBDevice& d) { return d.getDigitalOutSelector(); },
         0, -1},
        {"setDigitalOutSelector", 3, false, [](USBDevice& d) { return d.setDigitalOutSelector(2); },
         1, 0},
        {"getOrvCpldMixOutSel", 4, false, [](USBDevice& d) { return d.getOrvCpldMixOutSel(); }, 0,
         0},
        {"getCountConfigurations", 6, true, [](USBDevice& d) { return d.getCountConfigurations(); },
         6, 0},
        {"getConfiguration", 7, true,
         [](USBDevice& d) {
             auto c = untouched<QV_DeviceConfiguration>();
             const bool answered = d.getConfiguration(2, c);
             return filled(answered, c, c.sampleRate);
         },
         88200, 0},
        {"getCurrentConfiguration", 8, true,
         [](USBDevice& d) {
             auto c = untouched<QV_DeviceConfiguration>();
             const bool answered = d.getCurrentConfiguration(c);
             return filled(answered, c, c.sampleRate);
         },
         48000, 0},
        {"setConfiguration", 9, true,
         [&](USBDevice& d) {
             auto c = untouched<QV_DeviceConfiguration>();
             const bool answered = d.setConfiguration(quad, c);
             return filled(answered, c, c == quad);
         },
         1, 0},
        {"getCountBufferSizes", 10, true, [](USBDevice& d) { return d.getCountBufferSizes(); }, 6,
         0},
        {"getBufferSize", 11, true, [](USBDevice& d) { return d.getBufferSize(4); }, 1024, 0},
        {"getCurrentBufferSize", 12, true, [](USBDevice& d) { return d.getCurrentBufferSize(); },
         256, 0},
        {"setBufferSize", 13, true, [](USBDevice& d) { return d.setBufferSize(512); }, 512, 0},
        {"canClockSource", 14, true, [](USBDevice& d) { return d.canClockSource(QVE_ClockSPDIF); },
         1, 0},
        {"getCurrentClockSource", 15, true, [](USBDevice& d) { return d.getCurrentClockSource(); },
         QVE_ClockInternal, -1},
        // The driver cannot use the optical input: the clock in force stays internal.
        {"setClockSource", 16, true, [](USBDevice& d) { return d.setClockSource(QVE_ClockADAT); },
         QVE_ClockInternal, -1},
        {"getDigitalStatus", 17, true,
         [](USBDevice& d) {
             auto s = untouched<QV_DigitalStatus>();
             const bool answered = d.getDigitalStatus(s);
             return filled(answered, s, std::int64_t{s.lockedInputs} << 32 | s.inputSampleRate);
         },
         std::int64_t{1} << QVE_ClockSPDIF << 32 | 48000, 0},
        {"getUSB1Mode", 25, true, [](USBDevice& d) { return d.getUSB1Mode(); }, QVE_USB1ModeOff,
         -1},
        {"setUSB1Mode", 26, true, [](USBDevice& d) { return d.setUSB1Mode(QVE_USB1ModeOn); },
         QVE_USB1ModeOn, -1},
        {"getDigitalOutMode", 27, true, [](USBDevice& d) { return d.getDigitalOutMode(); },
         QVE_DigitalOutCoaxial, -1},
        {"setDigitalOutMode", 28, true,
         [](USBDevice& d) { return d.setDigitalOutMode(QVE_DigitalOutADAT); }, QVE_DigitalOutADAT,
         -1},
        {"resumeStreaming", 37, true, [](USBDevice& d) { return d.resumeStreaming(); }, 1, 0},
        {"suspendStreaming", 38, true, [](USBDevice& d) { return d.suspendStreaming(); }, 1, 0},
        {"getRouting", 39, true, [](USBDevice& d) { return d.getRouting(true, 5); }, 5, 5},
        {"setRouting", 40, true, [](USBDevice& d) { return d.setRouting(false, 5, 7); }, 7, 5},
        {"getWMRegister", 41, true, [](USBDevice& d) { return d.getWMRegister(1, 3); }, 0x0FF, 0},
        // The codec keeps 9 bits: the answer is the value in force, not the one sent.
        {"setWMRegister", 42, true, [](USBDevice& d) { return d.setWMRegister(1, 20, 0x2AB); },
         0x0AB, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        USBDevice& device = plugOpen();
        EXPECT_EQ(c.call(device), c.answer);
        EXPECT_EQ(sent(), std::vector{c.command});

        ASSERT_TRUE(driver().arm(id_, Fault::failCommand(c.command)));
        EXPECT_EQ(c.call(device), c.failure);
        ASSERT_TRUE(driver().clearFaults(id_));

        // An answer one byte short counts only for the commands without size check.
        ASSERT_TRUE(driver().arm(id_, Fault::shortAnswer(c.command)));
        EXPECT_EQ(c.call(device), c.sizeCheck ? c.failure : c.answer);
        ASSERT_TRUE(driver().clearFaults(id_));
        sent();

        device.close();
        EXPECT_EQ(c.call(device), c.failure);
        EXPECT_TRUE(sent().empty());
    }
}

TEST_F(USBDeviceAudioTest, SettersReachTheDriverWithTheirInputWords) {
    USBDevice& device = plugOpen();
    EXPECT_TRUE(device.setDigitalOutSelector(3));
    EXPECT_EQ(device.getDigitalOutSelector(), 3);

    // The driver takes only a configuration it lists, whole: every word must arrive.
    const QV_DeviceConfiguration top{192000, 24, 8, 8, 0};
    QV_DeviceConfiguration listed;
    ASSERT_TRUE(device.getConfiguration(5, listed));
    EXPECT_EQ(listed, top);
    QV_DeviceConfiguration inForce;
    ASSERT_TRUE(device.setConfiguration(top, inForce));
    ASSERT_TRUE(device.getCurrentConfiguration(inForce));
    EXPECT_EQ(inForce, top);

    EXPECT_EQ(device.setBufferSize(64), 64u);
    EXPECT_EQ(device.getCurrentBufferSize(), 64u);
    EXPECT_EQ(device.setBufferSize(100), 0u); // not a size the driver has
    EXPECT_EQ(device.getCurrentBufferSize(), 64u);

    EXPECT_FALSE(device.canClockSource(QVE_ClockWordClock));
    EXPECT_EQ(device.setClockSource(QVE_ClockSPDIF), QVE_ClockSPDIF);
    EXPECT_EQ(device.getCurrentClockSource(), QVE_ClockSPDIF);
    EXPECT_EQ(device.setUSB1Mode(QVE_USB1ModeOn), QVE_USB1ModeOn);
    EXPECT_EQ(device.getUSB1Mode(), QVE_USB1ModeOn);
    EXPECT_EQ(device.setDigitalOutMode(QVE_DigitalOutOptical), QVE_DigitalOutOptical);
    EXPECT_EQ(device.getDigitalOutMode(), QVE_DigitalOutOptical);

    EXPECT_EQ(device.setRouting(true, 2, 11), 11);
    EXPECT_EQ(device.getRouting(true, 2), 11);
    EXPECT_EQ(device.getRouting(false, 2), 2);

    EXPECT_EQ(device.setWMRegister(3, 17, 0x123), 0x123);
    EXPECT_EQ(device.getWMRegister(3, 17), 0x123);
    EXPECT_EQ(device.getWMRegister(2, 17), 0);
    EXPECT_EQ(device.getWMRegister(3, 16), 0);

    EXPECT_TRUE(device.suspendStreaming());
    EXPECT_FALSE(device.suspendStreaming()); // the driver answers 0: already suspended
}

TEST_F(USBDeviceAudioTest, RegisterSettersChangeOnlyTheirBitInOneReadAndOneWrite) {
    struct Case {
        const char* name;
        std::uint8_t before;
        std::function<bool(USBDevice&)> set;
        std::uint8_t after;
    };
    const Case cases[] = {
        {"mix out on", 0x10, [](USBDevice& d) { return d.setOrvCpldMixOutSel(true); }, 0x18},
        {"mix out off", 0x18, [](USBDevice& d) { return d.setOrvCpldMixOutSel(false); }, 0x10},
        {"monitor off", 0x18, [](USBDevice& d) { return d.setOrvCpldDigitalMon(false); }, 0x08},
        {"monitor on", 0xE5, [](USBDevice& d) { return d.setOrvCpldDigitalMon(true); }, 0xF5},
    };
    USBDevice& device = plugOpen();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeRegister(c.before);
        EXPECT_TRUE(c.set(device));
        EXPECT_EQ(sent(), (std::vector<std::uint32_t>{4, 5}));
        EXPECT_EQ(readRegister(), c.after);
    }

    writeRegister(0x10);
    EXPECT_TRUE(device.getOrvCpldDigitalMon());
    EXPECT_FALSE(device.getOrvCpldMixOutSel());
    EXPECT_EQ(sent(), (std::vector<std::uint32_t>{4, 4}));

    // A failed read writes nothing; a failed write is the result.
    ASSERT_TRUE(driver().arm(id_, Fault::failCommand(4)));
    EXPECT_FALSE(device.setOrvCpldMixOutSel(true));
    EXPECT_EQ(sent(), std::vector<std::uint32_t>{4});
    EXPECT_FALSE(device.getOrvCpldDigitalMon());
    ASSERT_TRUE(driver().clearFaults(id_));
    ASSERT_TRUE(driver().arm(id_, Fault::failCommand(5)));
    EXPECT_FALSE(device.setOrvCpldMixOutSel(true));
    ASSERT_TRUE(driver().clearFaults(id_));
    EXPECT_EQ(readRegister(), 0x10);

    device.close();
    EXPECT_FALSE(device.setOrvCpldDigitalMon(false));
    EXPECT_FALSE(device.getOrvCpldDigitalMon());
    EXPECT_TRUE(sent().empty());
}

TEST_F(USBDeviceAudioTest, RegisterSettersOnTwoThreadsKeepBothChanges) {
    USBDevice& device = plugOpen();
    writeRegister(0x00);
    constexpr int kRounds = 300;
    // Each thread changes its own bit and reads it back; a read and write of the other setter
    // interleaved with its own would put its bit back as it was.
    using Setter = bool (USBDevice::*)(bool);
    using Getter = bool (USBDevice::*)();
    auto toggle = [&device](Setter set, Getter get, int& lost) {
        for (int round = 0; round < kRounds; ++round) {
            const bool on = round % 2 == 1;
            (device.*set)(on);
            if ((device.*get)() != on)
                ++lost;
        }
    };
    int lostMixOut = 0;
    int lostMonitor = 0;
    std::thread mixOut(toggle, &USBDevice::setOrvCpldMixOutSel, &USBDevice::getOrvCpldMixOutSel,
                       std::ref(lostMixOut));
    std::thread monitor(toggle, &USBDevice::setOrvCpldDigitalMon, &USBDevice::getOrvCpldDigitalMon,
                        std::ref(lostMonitor));
    mixOut.join();
    monitor.join();
    EXPECT_EQ(lostMixOut, 0);
    EXPECT_EQ(lostMonitor, 0);
    EXPECT_EQ(readRegister(), 0x18);
}

TEST_F(USBDeviceAudioTest, RoutingFailsWithTheChannelItAskedAbout) {
    USBDevice& device = plugOpen();
    ASSERT_EQ(device.setRouting(true, 5, 9), 9);
    EXPECT_EQ(device.getRouting(true, 5), 9);

    ASSERT_TRUE(driver().arm(id_, Fault::failCommand(39)));
    ASSERT_TRUE(driver().arm(id_, Fault::failCommand(40)));
    EXPECT_EQ(device.getRouting(true, 5), 5);
    EXPECT_EQ(device.setRouting(false, 5, 7), 5);
    ASSERT_TRUE(driver().clearFaults(id_));
    // A channel the driver lacks fails the same way.
    EXPECT_EQ(device.getRouting(true, 40), 40);
    EXPECT_EQ(device.setRouting(true, 6, 99), 6);
    EXPECT_EQ(device.getRouting(true, 6), 6);

    device.close();
    EXPECT_EQ(device.getRouting(true, 5), 5);
    EXPECT_EQ(device.setRouting(false, 5, 7), 5);
}

TEST_F(USBDeviceAudioTest, ReadLevelInfoZeroFillsAfterAFailedDispatchOnly) {
    USBDevice& device = plugOpen();
    auto levels = untouched<QV_LevelInfo>();
    ASSERT_TRUE(device.readLevelInfo(levels));
    EXPECT_EQ(levels.input[1], 0x0C00);
    EXPECT_EQ(levels.output[1], levels.input[1]);

    levels = untouched<QV_LevelInfo>();
    ASSERT_TRUE(driver().arm(id_, Fault::failCommand(35)));
    EXPECT_FALSE(device.readLevelInfo(levels));
    EXPECT_EQ(levels, QV_LevelInfo{});
    ASSERT_TRUE(driver().clearFaults(id_));

    levels = untouched<QV_LevelInfo>();
    ASSERT_TRUE(driver().arm(id_, Fault::shortAnswer(35)));
    EXPECT_FALSE(device.readLevelInfo(levels));
    EXPECT_EQ(levels, QV_LevelInfo{});
    ASSERT_TRUE(driver().clearFaults(id_));

    levels = untouched<QV_LevelInfo>();
    device.close();
    EXPECT_FALSE(device.readLevelInfo(levels));
    EXPECT_TRUE(isUntouched(levels));
}
