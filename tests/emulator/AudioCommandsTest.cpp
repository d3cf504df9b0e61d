/*
 * Exercises the audio settings commands of the emulated driver by sending whole records and
 * checking the values that come back. The fixture plugs in a new device and connects to it for
 * each test, so a test begins at power-on values and its own calls change them one after another.
 * Helpers build a record, send passes it through the current connection, and the answer is read
 * from the same offsets that requests use. Most tests read a setting, try values inside and just
 * outside its range, and read it again.
 */
#include "DriverFixture.h"

#include <initializer_list>

using namespace emulator_test;
using driver::kStatusSuccess;
using emulator::DeviceConfig;
using emulator::DeviceId;

namespace {

// A record with `command` and the given payload words.
Raw withWords(std::uint32_t command, std::initializer_list<std::uint32_t> words) {
    Raw record = commandRecord(command);
    // The command number fills the first four bytes, so word n lands at 4 + 4n, where Answer::word
    // reads it: {1, 3, 9} goes to offsets 4, 8 and 12. Nothing checks the end of the record, which
    // has room for 64 words.
    std::size_t offset = 4;
    for (const std::uint32_t word : words) {
        put(record, offset, word);
        offset += 4;
    }
    return record;
}

// Commands 41 and 42: codec, register and value as 16-bit fields at 4, 6 and 8.
Raw codecRecord(std::uint32_t command, std::uint16_t codec, std::uint16_t address,
                std::uint16_t value = 0) {
    Raw record = commandRecord(command);
    put(record, 4, codec);
    put(record, 6, address);
    put(record, 8, value);
    return record;
}

// Command 5 takes a single byte at offset 4, the place where command 4 returns it.
Raw controlLogicWrite(std::uint8_t value) {
    Raw record = commandRecord(5);
    record[4] = value;
    return record;
}

using Words = std::vector<std::uint32_t>;

// Ignores the status, so a caller that depends on success has to check it separately.
Words wordsOf(const Answer& answer, std::size_t count) {
    Words words;
    for (std::size_t n = 0; n < count; ++n)
        words.push_back(answer.word(n));
    return words;
}

// These numbers are the arguments of commands 14 and 16 and also the bit positions in the lock
// mask of command 17.
constexpr std::uint32_t kInternal = 0, kSPDIF = 1, kADAT = 2, kWordClock = 3;

class AudioCommandsTest : public DriverFixture {
protected:
    // Must stay above connection: members are initialised in declaration order, and connect needs
    // the device's id.
    DeviceId device = driver.plugNew(DeviceConfig{});
    ConnectionId connection = connect(device);

    Answer send(const Raw& record) { return call(connection, record); }
    // Word `n` of a successful answer to `record`.
    std::uint32_t askWord(const Raw& record, std::size_t n = 0) {
        const Answer answer = send(record);
        // A non-fatal check, because the ASSERT macros can't be used in a function that returns a
        // value. After a failure the test goes on with whatever the record holds.
        EXPECT_TRUE(answer.ok()) << "command " << get<std::uint32_t>(record, 0);
        return answer.word(n);
    }
    std::uint16_t codecRegister(std::uint16_t codec, std::uint16_t address) {
        return get<std::uint16_t>(send(codecRecord(41, codec, address)).record, 8);
    }
    std::vector<std::uint16_t> levels() {
        const Answer answer = send(commandRecord(35));
        EXPECT_TRUE(answer.ok());
        std::vector<std::uint16_t> meters(32);
        // 32 levels of two bytes each make 64 bytes. The tests below read analog inputs from index
        // 0, optical inputs from 8 and outputs from 16.
        std::memcpy(meters.data(), answer.record.data() + 4, 64);
        return meters;
    }
};

} // namespace

TEST_F(AudioCommandsTest, ListsHoldTheCurrentSettingsAndEndAtTheirCount) {
    const std::uint32_t configurations = askWord(commandRecord(6));
    ASSERT_GT(configurations, 0u);
    const Words current = wordsOf(send(commandRecord(8)), 5);
    bool listed = false;
    for (std::uint32_t index = 0; index < configurations; ++index) {
        const Answer answer = send(withWords(7, {index}));
        ASSERT_TRUE(answer.ok()) << index;
        listed = listed || wordsOf(answer, 5) == current;
    }
    EXPECT_TRUE(listed);
    // Valid indexes run from 0 to count - 1, so the count itself is the first one that must fail.
    EXPECT_NE(send(withWords(7, {configurations})).status, kStatusSuccess);

    const std::uint32_t bufferSizes = askWord(commandRecord(10));
    ASSERT_GT(bufferSizes, 0u);
    const std::uint32_t currentSize = askWord(commandRecord(12));
    // Still true from the configuration loop; without this reset the buffer size check would pass
    // whatever the list held.
    listed = false;
    for (std::uint32_t index = 0; index < bufferSizes; ++index)
        listed = listed || askWord(withWords(11, {index})) == currentSize;
    EXPECT_TRUE(listed);
    EXPECT_NE(send(withWords(11, {bufferSizes})).status, kStatusSuccess);
}

TEST_F(AudioCommandsTest, ClockSourcesFollowTheLockedInputs) {
    const Answer status = send(withWords(17, {0, 0}));
    ASSERT_TRUE(status.ok());
    const std::uint32_t locked = status.word(0);
    // Only bit 1 is set, so the mask is 2.
    EXPECT_EQ(locked, 1u << kSPDIF);
    EXPECT_EQ(status.word(1), 48000u);

    // Asked apart from the others because the internal clock is usable although its bit 0 is clear
    // in the mask.
    EXPECT_EQ(askWord(withWords(14, {kInternal})), 1u);
    for (const std::uint32_t source : {kSPDIF, kADAT, kWordClock})
        EXPECT_EQ(askWord(withWords(14, {source})), (locked >> source) & 1u) << source;
    // Asking about a source the device lacks succeeds and answers 0, while selecting it below
    // fails.
    EXPECT_EQ(askWord(withWords(14, {9})), 0u);

    EXPECT_EQ(askWord(commandRecord(15)), kInternal);
    // A source that cannot be used now leaves the clock as it was; one the device lacks fails.
    EXPECT_EQ(askWord(withWords(16, {kADAT})), kInternal);
    EXPECT_NE(send(withWords(16, {9})).status, kStatusSuccess);
    EXPECT_EQ(askWord(withWords(16, {kSPDIF})), kSPDIF);
    EXPECT_EQ(askWord(commandRecord(15)), kSPDIF);
}

TEST_F(AudioCommandsTest, EverySettingReadsBackWhatWasSetAndRefusesWhatTheDeviceLacks) {
    struct Case {
        const char* name;
        Raw set;     // a value the device has, not its power-on one
        Raw refused; // a value it lacks
        Raw get;
        std::size_t words; // compared from the answer to `get`, and from that to `set`
        Words expected;
        bool setAnswers; // the answer to `set` carries the value now in force
    };
    // All cases run on one device, so earlier settings stay in force for later ones. The three
    // routing cases each put a different word out of range: source 16, channel 16 and bank 2.
    const Case cases[] = {
        {"digital-out selector",
         withWords(3, {2}),
         withWords(3, {4}),
         commandRecord(2),
         1,
         {2},
         false},
        {"configuration",
         withWords(9, {96000, 24, 12, 12, 4}),
         withWords(9, {96000, 24, 16, 16, 8}),
         commandRecord(8),
         5,
         {96000, 24, 12, 12, 4},
         true},
        {"buffer size",
         withWords(13, {1024}),
         withWords(13, {1000}),
         commandRecord(12),
         1,
         {1024},
         true},
        {"USB1 mode", withWords(26, {1}), withWords(26, {2}), commandRecord(25), 1, {1}, true},
        {"digital-out mode",
         withWords(28, {2}),
         withWords(28, {3}),
         commandRecord(27),
         1,
         {2},
         true},
        {"output routing",
         withWords(40, {1, 3, 9}),
         withWords(40, {1, 3, 16}),
         withWords(39, {1, 3, 3}),
         3,
         {1, 3, 9},
         true},
        {"record routing",
         withWords(40, {0, 15, 0}),
         withWords(40, {0, 16, 0}),
         withWords(39, {0, 15, 15}),
         3,
         {0, 15, 0},
         true},
        {"routing bank",
         withWords(40, {0, 4, 5}),
         withWords(40, {2, 4, 6}),
         withWords(39, {0, 4, 4}),
         3,
         {0, 4, 5},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Words before = wordsOf(send(c.get), c.words);
        // If the value were already in force, reading it back later would prove nothing.
        EXPECT_NE(before, c.expected);
        EXPECT_NE(send(c.refused).status, kStatusSuccess);
        // A refused value must leave the setting as it was, not just report a failure.
        EXPECT_EQ(wordsOf(send(c.get), c.words), before);

        const Answer set = send(c.set);
        ASSERT_EQ(set.status, kStatusSuccess);
        if (c.setAnswers) {
            EXPECT_EQ(wordsOf(set, c.words), c.expected);
        }
        EXPECT_EQ(wordsOf(send(c.get), c.words), c.expected);
    }
    // The two routing banks are separate.
    EXPECT_EQ(askWord(withWords(39, {0, 3, 3}), 2), 3u);
    // The last case set channel 4 of bank 0 to 5, yet channel 4 of bank 1 still reads 4. Likewise
    // channel 3 was changed only in bank 1.
    EXPECT_EQ(askWord(withWords(39, {1, 4, 4}), 2), 4u);
}

TEST_F(AudioCommandsTest, ControlLogicKeepsEveryBitWritten) {
    EXPECT_EQ(send(commandRecord(4)).record[4], 0x01);
    // Going from 0x00 to 0xFF and having mixed patterns before them shows that each bit can be
    // both set and cleared.
    for (const std::uint8_t value : {0x5A, 0x18, 0x00, 0xFF}) {
        EXPECT_TRUE(send(controlLogicWrite(value)).ok());
        EXPECT_EQ(send(commandRecord(4)).record[4], value);
    }
}

TEST_F(AudioCommandsTest, CodecRegistersAreAddressedByCodecAndRegisterAndHoldNineBits) {
    EXPECT_EQ(codecRegister(0, 0), 0x0FF);
    const Answer set = send(codecRecord(42, 2, 17, 0xFEDC));
    ASSERT_TRUE(set.ok());
    // The low nine bits of 0xFEDC are 0x0DC, and the answer to the write already carries this
    // reduced value.
    EXPECT_EQ(get<std::uint16_t>(set.record, 8), 0xFEDC & 0x1FF);
    EXPECT_EQ(codecRegister(2, 17), 0xFEDC & 0x1FF);
    // The same register of another codec and the neighbouring register of the same codec stay 0,
    // so neither part of the address is ignored.
    EXPECT_EQ(codecRegister(1, 17), 0);
    EXPECT_EQ(codecRegister(2, 16), 0);

    EXPECT_NE(send(codecRecord(42, 4, 0, 1)).status, kStatusSuccess);
    EXPECT_NE(send(codecRecord(42, 0, 32, 1)).status, kStatusSuccess);
    EXPECT_NE(send(codecRecord(41, 0, 32)).status, kStatusSuccess);
}

TEST_F(AudioCommandsTest, MetersFollowTheRoutingAndFallSilentWhileStreamingIsSuspended) {
    std::vector<std::uint16_t> meters = levels();
    for (std::size_t channel = 0; channel < 8; ++channel) {
        EXPECT_NE(meters[channel], 0) << "analog input " << channel;
        EXPECT_EQ(meters[8 + channel], 0) << "optical input " << channel;
    }
    // Output 3 shows input 6 once it is routed there.
    ASSERT_TRUE(send(withWords(40, {1, 3, 6})).ok());
    meters = levels();
    EXPECT_EQ(meters[16 + 3], meters[6]);
    // Output 6 still shows input 6 as well: routing an input to one output doesn't take it from
    // another.
    EXPECT_EQ(meters[16 + 6], meters[6]);

    // The answer tells whether this call changed anything: 1 when streaming was running, 0 when it
    // was already suspended.
    EXPECT_EQ(askWord(commandRecord(38)), 1u);
    EXPECT_EQ(askWord(commandRecord(38)), 0u); // already suspended
    EXPECT_EQ(levels(), std::vector<std::uint16_t>(32, 0));
    EXPECT_TRUE(send(commandRecord(37)).ok());
    // Exact equality requires steady levels and a routing that survives the suspension.
    EXPECT_EQ(levels(), meters);
    EXPECT_EQ(askWord(commandRecord(38)), 1u);
}

TEST_F(AudioCommandsTest, SettingsStartAgainFromPowerOnWhenTheDeviceStarts) {
    ASSERT_TRUE(send(withWords(13, {64})).ok());
    ASSERT_TRUE(send(controlLogicWrite(0x18)).ok());
    ASSERT_TRUE(driver.unplug(device));
    ASSERT_TRUE(driver.plugIn(device));
    // The old connection belongs to the service that went away with the unplug, so the commands
    // below need a new one.
    connection = connect(device);
    EXPECT_EQ(askWord(commandRecord(12)), 256u);
    EXPECT_EQ(send(commandRecord(4)).record[4], 0x01);
}
