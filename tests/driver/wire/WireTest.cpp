#include "driver/wire/ClientMessage.h"
#include "driver/wire/DaemonMessage.h"
#include "driver/wire/FrameReader.h"
#include "driver/wire/WireLimits.h"
#include "driver/wire/WireWriter.h"

#include <cstring>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

using namespace driver::wire;

// The frame must be at least a header long, as an encoded one is.
std::vector<std::uint8_t> bodyOf(const std::vector<std::uint8_t>& frame) {
    return {frame.begin() + kFrameHeaderSize, frame.end()};
}

const std::vector<ClientMessage> kClientMessages{
    Hello{true},
    OpenConnection{7, 0x1122334455667788, 2},
    CloseConnection{9},
    CallMethod{8, 3, 0, 260, std::vector<std::uint8_t>(260, 0xA5)},
    PlugNew{1, 0x0260, "1.01", 'B', 0x02000400, "SN 0042-b", 12},
    PlugNew{2, 0x7700, "1.00", 'A', 0x02000400, "", 0},
    PlugIn{2, 5},
    Unplug{3, 5},
    UnplugAll{4},
    ArmFault{5, 1, "return-version", 0, 0, "1.02", 'A'},
    ClearFaults{6, 1},
    Notify{7, 1},
    StatusQuery{8},
};

const std::vector<DaemonMessage> kDaemonMessages{
    ServicesPresent{{{1, "KWKernelDeviceHalvenRK7700", "RKEMU00001", 1},
                     {2, "X", std::string(31, '~'), 0xFFFFFFFF}}},
    ServicesPublished{{{3, "KWKernelDeviceHalvenRK7700", "SN 0042-b", 127}}},
    ServicesTerminated{{1, 3}},
    ServiceMessage{2, 0xE0000130, {36, 3}},
    ConnectionOpened{1, -0x1FFFFD44, 4},
    MethodAnswered{2, 0, std::vector<std::uint8_t>(259, 1)},
    ControlDone{3, false, 0, "no device 9"},
    DeviceEntry{4,
                1,
                "RKEMU00001",
                1,
                true,
                0x7700,
                "1.00",
                'A',
                false,
                {"fail-write 5", "refuse-prepare"}},
    Refused{"every place is held"},
};

TEST(Wire, EveryMessageDecodesToItselfAndNoPrefixOrExtensionDecodes) {
    for (const ClientMessage& message : kClientMessages) {
        const auto body = bodyOf(encode(message));
        // An empty optional never equals a message, so a refused body fails here too.
        EXPECT_EQ(decodeClientMessage(body), message) << "type " << int(body[0]);
        // Starts with the empty body and ends one byte short of the whole.
        for (std::size_t size = 0; size < body.size(); ++size)
            EXPECT_FALSE(decodeClientMessage(std::span(body.data(), size)))
                << "type " << int(body[0]) << " cut to " << size;
        auto longer = body;
        longer.push_back(0);
        EXPECT_FALSE(decodeClientMessage(longer)) << "type " << int(body[0]);
        // The directions do not mix.
        EXPECT_FALSE(decodeDaemonMessage(body));
    }
    for (const DaemonMessage& message : kDaemonMessages) {
        const auto body = bodyOf(encode(message));
        EXPECT_EQ(decodeDaemonMessage(body), message) << "type " << int(body[0]);
        for (std::size_t size = 0; size < body.size(); ++size)
            EXPECT_FALSE(decodeDaemonMessage(std::span(body.data(), size)));
        EXPECT_FALSE(decodeClientMessage(body));
    }
}

TEST(Wire, FieldsOutsideTheirRangeDoNotDecode) {
    auto hello = bodyOf(encode(Hello{false}));
    hello.back() = 2; // a boolean
    EXPECT_FALSE(decodeClientMessage(hello));
    hello = bodyOf(encode(Hello{false}));
    hello[5] = kProtocolVersion - 1; // the version before: its services carry no identity
    EXPECT_FALSE(decodeClientMessage(hello));

    auto plug = bodyOf(encode(PlugNew{1, 0x7700, "1.00", 'A', 0, "", 0}));
    plug[9] = 0x07; // a control character in the text
    EXPECT_FALSE(decodeClientMessage(plug));

    EXPECT_FALSE(decodeClientMessage(bodyOf(encode(CallMethod{1, 1, 0, kMaxData + 1, {}}))));

    // A count that promises more items than the frame holds is refused before anything is made.
    auto terminated = bodyOf(encode(ServicesTerminated{{1}}));
    terminated[1] = 2;
    EXPECT_FALSE(decodeDaemonMessage(terminated));
}

// A client tells devices apart by their serial numbers: a service or status entry without a
// well-formed one is malformed, as the rest of a malformed message is.
TEST(Wire, AServiceOrDeviceEntryWithoutAWellFormedSerialNumberDoesNotDecode) {
    const struct {
        const char* name;
        std::string serial;
    } cases[] = {
        {"empty", ""},
        {"one too long", std::string(32, '7')},
        {"as long as a text may be", std::string(kMaxText, '7')},
        {"a control character", "RKEMU\n0001"},
        {"a byte above ASCII", "RKEMU\xC3\xA9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Service service{1, "KWKernelDeviceHalvenRK7700", c.serial, 1};
        EXPECT_FALSE(decodeDaemonMessage(bodyOf(encode(ServicesPresent{{service}}))));
        EXPECT_FALSE(decodeDaemonMessage(bodyOf(encode(ServicesPublished{{service}}))));
        EXPECT_FALSE(decodeDaemonMessage(
            bodyOf(encode(DeviceEntry{4, 1, c.serial, 1, true, 0x7700, "1.00", 'A', false, {}}))));
    }
}

TEST(Wire, TheWriterRefusesWhatTheReaderWould) {
    EXPECT_THROW(encode(PlugNew{1, 0, std::string(kMaxText + 1, '1'), 'A', 0, "", 0}),
                 std::length_error);
    EXPECT_THROW(encode(CallMethod{1, 1, 0, 0, std::vector<std::uint8_t>(kMaxData + 1)}),
                 std::length_error);
    EXPECT_THROW(encode(ServiceMessage{1, 2, std::vector<std::uint32_t>(kMaxMessageWords + 1)}),
                 std::length_error);
}

TEST(FrameReader, CutsAStreamIntoFramesHoweverItArrives) {
    std::vector<std::uint8_t> stream;
    for (const ClientMessage& message : kClientMessages) {
        const auto frame = encode(message);
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    // Single bytes split every header, 3 bytes put the cuts at shifting places, and 1000 can bring
    // several frames in one append.
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{1000}}) {
        FrameReader reader;
        std::vector<ClientMessage> decoded;
        std::vector<std::uint8_t> body;
        for (std::size_t at = 0; at < stream.size(); at += chunk) {
            reader.append(std::span(stream).subspan(at, std::min(chunk, stream.size() - at)));
            // One append may complete several frames or none, so the reader is drained until it
            // has no whole frame left. A body that does not decode makes value() throw, which
            // fails the test.
            while (reader.next(body) == FrameReader::Result::frame)
                decoded.push_back(decodeClientMessage(body).value());
        }
        EXPECT_EQ(decoded, kClientMessages) << "chunk " << chunk;
        EXPECT_EQ(reader.buffered(), 0u);
    }
}

TEST(FrameReader, ALengthOutOfRangeIsMalformedForGood) {
    // The two lengths just outside the allowed range: an empty body and one byte too many.
    for (const std::uint32_t length : {0u, static_cast<std::uint32_t>(kMaxFrameSize + 1)}) {
        FrameReader reader;
        // Only the header is given, so the length must be refused without waiting for a body.
        std::vector<std::uint8_t> header(4);
        std::memcpy(header.data(), &length, 4);
        reader.append(header);
        std::vector<std::uint8_t> body;
        EXPECT_EQ(reader.next(body), FrameReader::Result::malformed);
        // A good frame does not bring the reader back: after a bad length there is no telling
        // where the next frame starts.
        reader.append(encode(Hello{true}));
        EXPECT_EQ(reader.next(body), FrameReader::Result::malformed);
    }
    // The largest frame allowed is still one.
    FrameReader reader;
    // The length counts the body without its header, so the buffer is larger by the header. The
    // zeros need not form a message, as the reader does not decode the body.
    std::vector<std::uint8_t> largest(kFrameHeaderSize + kMaxFrameSize, 0);
    const auto length = static_cast<std::uint32_t>(kMaxFrameSize);
    std::memcpy(largest.data(), &length, 4);
    reader.append(largest);
    std::vector<std::uint8_t> body;
    EXPECT_EQ(reader.next(body), FrameReader::Result::frame);
    EXPECT_EQ(body.size(), kMaxFrameSize);
}

} // namespace
