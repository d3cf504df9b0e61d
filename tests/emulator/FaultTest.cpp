/*
 * Arms faults on one emulated device and checks, through an open connection, the event list and
 * the driver's status, what a fault breaks and what it leaves alone. The fixture plugs the device,
 * connects to it and copies its installed image; the tests write blocks of that same image back,
 * so an undisturbed read equals block(n). Faults differ in how long they last: a corrupted
 * readback is used up by one read, while failed writes and reads go on until disarmed. Event
 * counts start at one, for the publication of the fixture's own device.
 */
#include "DriverFixture.h"

using namespace emulator_test;
using driver::kStatusSuccess;
using emulator::DeviceConfig;
using emulator::DeviceId;
using emulator::Fault;
using emulator::FirmwareVersion;

namespace {

class FaultTest : public DriverFixture {
protected:
    FaultTest() { driver.setReplugDelay(20ms); }

    emulator::FirmwareBlock block(std::size_t n) const { return blockOf(body, n); }

    // These three are initialised in the order they are declared: the connection and the body both
    // need the plugged device.
    DeviceId device = driver.plugNew(DeviceConfig{});
    ConnectionId connection = connect(device);
    const emulator::FirmwareBody body = driver.installedFirmware(device).value();
};

} // namespace

TEST(Fault, NamesAndDescriptionsAreTheDaemonsSpelling) {
    // A fault prints its kind and then its arguments: corruptReadback(7) shows the default offset
    // 0, and returnVersion shows only the text and the letter, not the three numbers.
    const std::pair<Fault, const char*> cases[] = {
        {Fault::refusePrepare(), "refuse-prepare"},
        {Fault::failWrite(5), "fail-write 5"},
        {Fault::failRead(6), "fail-read 6"},
        {Fault::corruptReadback(7), "corrupt-readback 7 0"},
        {Fault::corruptVerify(2, 3), "corrupt-verify 2 3"},
        {Fault::stayAfterReplug(), "stay-after-replug"},
        {Fault::stayAwayAfterReplug(), "stay-away-after-replug"},
        {Fault::returnVersion({1, 2, 4, 'A', "1.02"}), "return-version 1.02 A"},
        {Fault::shortAnswer(23), "short-answer 23"},
        {Fault::failCommand(33), "fail-command 33"},
    };
    for (const auto& [fault, text] : cases) {
        EXPECT_EQ(fault.describe(), text);
        EXPECT_EQ(emulator::faultKindByName(emulator::faultKindName(fault.kind)), fault.kind);
    }
    EXPECT_FALSE(emulator::faultKindByName("fail-everything").has_value());
}

TEST_F(FaultTest, InvalidFaultsAndUnknownDevicesAreRefused) {
    EXPECT_FALSE(driver.arm(device, Fault::failWrite(112)));
    // A block holds 128 bytes, so its offsets run from 0 to 127 and 128 is the first one refused.
    EXPECT_FALSE(driver.arm(device, Fault::corruptVerify(2, 128)));
    // The version text has 16 characters, which is refused.
    EXPECT_FALSE(driver.arm(device, Fault::returnVersion({1, 2, 4, 'A', "1234567890123456"})));
    EXPECT_FALSE(driver.arm(99, Fault::refusePrepare()));
    EXPECT_FALSE(driver.disarm(device, Fault::refusePrepare()));
    EXPECT_TRUE(driver.status(device)->faults.empty());
}

TEST_F(FaultTest, ArmedFaultsAreListedReplacedByPlaceAndCleared) {
    ASSERT_TRUE(driver.arm(device, Fault::corruptVerify(2, 3)));
    // Same kind and same block as the fault before, so it replaces that one and only offset 9 is
    // left; the fault for block 4 below stands beside it.
    ASSERT_TRUE(driver.arm(device, Fault::corruptVerify(2, 9)));
    ASSERT_TRUE(driver.arm(device, Fault::corruptVerify(4)));
    ASSERT_TRUE(driver.arm(device, Fault::refusePrepare()));
    EXPECT_EQ(driver.status(device)->faults,
              (std::vector<Fault>{Fault::corruptVerify(2, 9), Fault::corruptVerify(4),
                                  Fault::refusePrepare()}));
    EXPECT_TRUE(driver.disarm(device, Fault::corruptVerify(4)));
    EXPECT_TRUE(driver.clearFaults(device));
    EXPECT_TRUE(driver.status(device)->faults.empty());
}

TEST_F(FaultTest, RefusePrepareFailsThePreparationSoNoWriteIsTaken) {
    ASSERT_TRUE(driver.arm(device, Fault::refusePrepare()));
    EXPECT_FALSE(prepare(connection).ok());
    // The refused preparation leaves the device unprepared, and that alone makes this write fail:
    // no write fault is armed.
    EXPECT_FALSE(writeBlock(connection, 0, block(0)).ok());
    driver.disarm(device, Fault::refusePrepare());
    EXPECT_TRUE(prepare(connection).ok());
}

TEST_F(FaultTest, FailWriteAndFailReadHitOnlyTheirBlockUntilDisarmed) {
    ASSERT_TRUE(prepare(connection).ok());
    ASSERT_TRUE(driver.arm(device, Fault::failWrite(5)));
    ASSERT_TRUE(driver.arm(device, Fault::failRead(6)));
    EXPECT_TRUE(writeBlock(connection, 4, block(4)).ok());
    EXPECT_FALSE(writeBlock(connection, 5, block(5)).ok());
    // The second attempt shows that the fault is not used up by its first hit.
    EXPECT_FALSE(writeBlock(connection, 5, block(5)).ok());
    // A write fault leaves reads of the same block alone, just as the read fault on block 6 lets
    // the write below through.
    EXPECT_TRUE(readBlock(connection, 5).has_value());
    EXPECT_TRUE(writeBlock(connection, 6, block(6)).ok());
    EXPECT_FALSE(readBlock(connection, 6).has_value());
    EXPECT_FALSE(readBlock(connection, 6).has_value());
    driver.clearFaults(device);
    EXPECT_TRUE(writeBlock(connection, 5, block(5)).ok());
    EXPECT_EQ(readBlock(connection, 6), block(6));
}

TEST_F(FaultTest, CorruptReadbackFlipsTheChosenByteOfTheNextReadOnce) {
    ASSERT_TRUE(driver.arm(device, Fault::corruptReadback(2, 3)));
    const auto corrupted = readBlock(connection, 2).value();
    emulator::FirmwareBlock expected = block(2);
    // XOR with 0xFF inverts all eight bits, so the byte differs whatever it was: 0x41 would become
    // 0xBE.
    expected[3] ^= 0xFF;
    EXPECT_EQ(corrupted, expected);
    EXPECT_EQ(readBlock(connection, 2), block(2));
    // Having hit once, the fault has left the list without a disarm.
    EXPECT_TRUE(driver.status(device)->faults.empty());
    EXPECT_EQ(driver.updateMemory(device), body); // the memory itself is intact
}

TEST_F(FaultTest, CorruptVerifySparesTheFirstReadAfterEachWrite) {
    ASSERT_TRUE(driver.arm(device, Fault::corruptVerify(2, 3)));
    emulator::FirmwareBlock corrupted = block(2);
    corrupted[3] ^= 0xFF;
    ASSERT_TRUE(prepare(connection).ok());
    ASSERT_TRUE(writeBlock(connection, 2, block(2)).ok());
    // The first read after the write gives the true bytes, so a check made right after writing
    // passes; only later reads show the damage.
    EXPECT_EQ(readBlock(connection, 2), block(2));
    EXPECT_EQ(readBlock(connection, 2), corrupted);
    EXPECT_EQ(readBlock(connection, 2), corrupted);
    EXPECT_EQ(readBlock(connection, 1), block(1));
    // A new write grants one more true read, after which the corruption is back without arming the
    // fault again.
    ASSERT_TRUE(writeBlock(connection, 2, block(2)).ok());
    EXPECT_EQ(readBlock(connection, 2), block(2));
    EXPECT_EQ(readBlock(connection, 2), corrupted);
}

TEST_F(FaultTest, ShortAnswerAndFailCommandHitTheirCommandOnly) {
    ASSERT_TRUE(driver.arm(device, Fault::shortAnswer(23)));
    ASSERT_TRUE(driver.arm(device, Fault::failCommand(24)));
    const Answer shortOne = call(connection, commandRecord(23));
    EXPECT_EQ(shortOne.status, kStatusSuccess);
    // The status is success although the answer was cut, so only the size tells a caller about it.
    EXPECT_EQ(shortOne.size, 259u);
    // The word packs the version a byte at a time: 0x01, 0x00, 0x04 and 0x41, the letter 'A', for
    // version 1.00.
    EXPECT_EQ(shortOne.word(0), 0x01000441u);
    EXPECT_NE(call(connection, commandRecord(24)).status, kStatusSuccess);
    EXPECT_TRUE(call(connection, commandRecord(22)).ok());
    // Entry 1 is the second call, command 24: a call that a fault makes fail is logged too, with
    // its failing status.
    EXPECT_NE(driver.requestLog(device)[1].status, kStatusSuccess);

    // Failing command 34 makes the re-plug request fail, and the device then stays where it is.
    ASSERT_TRUE(driver.arm(device, Fault::failCommand(34)));
    EXPECT_FALSE(replug(connection).ok());
    EXPECT_TRUE(driver.status(device)->plugged);
}

TEST_F(FaultTest, StayAfterReplugAnswersButNeverLeaves) {
    ASSERT_TRUE(driver.arm(device, Fault::stayAfterReplug()));
    const ServiceId service = serviceOf(device);
    ASSERT_TRUE(replug(connection).ok());
    ASSERT_TRUE(timerDone());
    // The one event is the first publication: no departure was told, so the service and the old
    // connection both live on.
    EXPECT_EQ(events.events().size(), 1u);
    EXPECT_EQ(driver.status(device)->service, service);
    EXPECT_TRUE(call(connection, commandRecord(22)).ok());
}

TEST_F(FaultTest, StayAwayAfterReplugLeavesUntilPluggedInByHand) {
    ASSERT_TRUE(driver.arm(device, Fault::stayAwayAfterReplug()));
    ASSERT_TRUE(replug(connection).ok());
    // The first publication and the departure make two events; a return would be the third.
    ASSERT_TRUE(events.waitForCount(2));
    // The return it would have made is due and done.
    ASSERT_TRUE(timerDone());
    EXPECT_EQ(events.events().size(), 2u);
    EXPECT_FALSE(driver.status(device)->plugged);
    ASSERT_TRUE(driver.plugIn(device));
    EXPECT_TRUE(driver.status(device)->plugged);
}

TEST_F(FaultTest, ReturnVersionDecidesWhatTheDeviceRunsAfterAReplugOnly) {
    const FirmwareVersion other{1, 2, 4, 'A', "1.02"};
    ASSERT_TRUE(driver.arm(device, Fault::returnVersion(other)));
    // Arming changes nothing yet: the version takes effect only when the device comes back.
    EXPECT_EQ(driver.status(device)->running.reportedText, "1.00");
    ASSERT_TRUE(replug(connection).ok());
    ASSERT_TRUE(events.waitForCount(3));
    EXPECT_EQ(driver.status(device)->running, other);
    // The old connection belonged to the service that left, so the returned device needs a new
    // one.
    const ConnectionId returned = connect(device);
    EXPECT_EQ(call(returned, commandRecord(23)).word(0), 0x01020441u);
    EXPECT_EQ(call(returned, commandRecord(24)).text(), "1.02");

    // Plugging by hand is not a re-plug request, so the device runs its installed 1.00 again.
    driver.unplug(device);
    driver.plugIn(device);
    EXPECT_EQ(driver.status(device)->running.reportedText, "1.00");
}
