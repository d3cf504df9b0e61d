/*
 * Checks how scanAPIDeviceInfo picks an alternate setting out of a hand-built device record, along
 * with the id comparisons and the conversion from bits to bytes. The fixture owns one zeroed
 * record; nested helpers fill it, from a bare interface up to a fully fitting setting, and scan
 * passes it on with the request. The ids in the record decide which rules the search applies:
 * ordinary, special or bulk. The helpers add to whatever the record already holds, so tests that
 * loop over cases of different layout replace it and set the ids again each time.
 */
#include "device/APIDeviceInfo.h"
#include "device/VIDPID.h"
#include "driver/QvModel.h"

#include <algorithm>
#include <cstddef>
#include <gtest/gtest.h>
#include <memory>

namespace {

// The two format bytes differ, so a search that compared them in swapped order would not match.
constexpr unsigned char kFormat0 = 0x01;
constexpr unsigned char kFormat1 = 0x10;
constexpr unsigned int kRate = 48000;
// The tests need this pair to be in neither specialDevices nor quorvanBulkDevices, so that the
// plain rules on endpoint size and direction apply to it.
constexpr VIDPID kOrdinaryDevice{0x1234, 0x0001};

class DeviceIdentificationTest : public ::testing::Test {
protected:
    // Zeroed and on the heap, so that the sanitizer sees any read past the record's end.
    std::unique_ptr<APIDeviceInfo> info = std::make_unique<APIDeviceInfo>();

    // Changes the ids alone and leaves the configurations as they are, so the same layout can be
    // scanned again as another kind of device.
    void setDevice(const VIDPID& device) {
        info->vendorId = device.vendorId;
        info->productId = device.productId;
    }

    // The interface at (c, i), with the counts raised to reach it.
    APIInterfaceInfo& interfaceAt(std::size_t c, std::size_t i, std::uint8_t isInput) {
        // std::max keeps a higher count from an earlier call, so settings can be added in any
        // order: (1, 1) followed by (0, 0) still leaves two configurations. The template argument
        // is spelled out because c + 1 is a std::size_t and the stored count is not.
        info->configurationCount = std::max<std::uint8_t>(info->configurationCount, c + 1);
        APIConfigurationInfo& configuration = info->configurations[c];
        configuration.interfaceCount = std::max<std::uint8_t>(configuration.interfaceCount, i + 1);
        // The flag belongs to the interface, so the last call for (c, i) decides it for all of
        // that interface's alternate settings.
        configuration.interfaces[i].isInput = isInput;
        return configuration.interfaces[i];
    }

    // An alternate setting with the test's format and the one listed rate kRate, no endpoints.
    APIAltSettingInfo& altSettingAt(std::size_t c, std::size_t i, std::size_t a,
                                    std::uint8_t isInput = 1) {
        APIInterfaceInfo& interface = interfaceAt(c, i, isInput);
        interface.altSettingCount = std::max<std::uint8_t>(interface.altSettingCount, a + 1);
        APIAltSettingInfo& altSetting = interface.altSettings[a];
        altSetting.format.format0 = kFormat0;
        altSetting.format.format1 = kFormat1;
        altSetting.format.rateCount = 1;
        altSetting.format.rates[0] = kRate;
        return altSetting;
    }

    static void addEndpoint(APIAltSettingInfo& altSetting, std::uint16_t maxPacketSize,
                            std::uint8_t address) {
        // The old count is the index of the next free entry: the first call fills endpoints[0] and
        // leaves the count at 1. The caller must keep the number of calls within the array's size.
        altSetting.endpoints[altSetting.endpointCount++] = {maxPacketSize, address, 0};
    }

    // A setting that an ordinary device matches in the direction `output`.
    APIAltSettingInfo& fittingAltSettingAt(std::size_t c, std::size_t i, std::size_t a,
                                           bool output) {
        // The direction is stored twice, as the interface's isInput and as the top bit of the
        // endpoint address (0x81 in, 0x01 out). Both agree here, so the setting does not depend on
        // which of the two a rule reads.
        APIAltSettingInfo& altSetting = altSettingAt(c, i, a, output ? 0 : 1);
        addEndpoint(altSetting, 64, output ? 0x01 : 0x81);
        return altSetting;
    }

    // The direction comes first here but last in scanAPIDeviceInfo. With the defaults, scan(false)
    // finds what fittingAltSettingAt(0, 0, 0, false) has built.
    APIScanResult scan(bool output, unsigned int rate = kRate, bool discreteOnly = false,
                       unsigned int configurationIndex = 0) const {
        return scanAPIDeviceInfo(*info, configurationIndex, rate, kFormat0, kFormat1, discreteOnly,
                                 output);
    }

    // Runs before each test, so a test that never calls setDevice works under the ordinary rules.
    void SetUp() override { setDevice(kOrdinaryDevice); }
};

TEST_F(DeviceIdentificationTest, ContinuousRatesIncludeBothEndsUnlessDiscreteOnly) {
    APIAltSettingInfo& altSetting = fittingAltSettingAt(0, 0, 0, false);
    // Once continuous is set, the list no longer counts: rates[0] still holds 48000, yet the last
    // case expects no match because 48000 lies outside 100 to 200.
    altSetting.format.continuous = 1;
    altSetting.format.minRate = 100;
    altSetting.format.maxRate = 200;
    const struct {
        unsigned int rate;
        bool found;
    } cases[] = {{99, false}, {100, true}, {150, true}, {200, true}, {201, false}, {kRate, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(scan(false, c.rate).found, c.found) << c.rate;
        // discreteOnly rules out a continuous setting altogether, even at 150 and at the listed
        // 48000.
        EXPECT_FALSE(scan(false, c.rate, true).found) << c.rate;
    }
}

TEST_F(DeviceIdentificationTest, ListedRatesMatchOnlyTheValidEntries) {
    APIFormatInfo& format = fittingAltSettingAt(0, 0, 0, false).format;
    format.rateCount = 2;
    format.rates[0] = 44100;
    format.rates[1] = 48000;
    // Stored beyond rateCount, so 96000 is leftover data that a search must not reach.
    format.rates[2] = 96000;
    for (bool discreteOnly : {false, true}) {
        EXPECT_TRUE(scan(false, 44100, discreteOnly).found);
        EXPECT_TRUE(scan(false, 48000, discreteOnly).found);
        EXPECT_FALSE(scan(false, 96000, discreteOnly).found);
    }
    // The entries stay in place, so 44100 can only be ruled out by the count.
    format.rateCount = 0;
    EXPECT_FALSE(scan(false, 44100).found);
}

TEST_F(DeviceIdentificationTest, BothFormatBytesMustMatch) {
    fittingAltSettingAt(0, 0, 0, false);
    // The control: it shows that the setting fits in all else, so each miss below is due to the
    // one byte that was changed.
    EXPECT_TRUE(scanAPIDeviceInfo(*info, 0, kRate, kFormat0, kFormat1, false, false).found);
    EXPECT_FALSE(scanAPIDeviceInfo(*info, 0, kRate, kFormat0 + 1, kFormat1, false, false).found);
    EXPECT_FALSE(scanAPIDeviceInfo(*info, 0, kRate, kFormat0, kFormat1 + 1, false, false).found);
}

TEST_F(DeviceIdentificationTest, OrdinaryEndpointNeedsFourBytesAndTheRightDirection) {
    // In both directions 3 bytes fail and 4 pass. Address 0x82 shows that the endpoint number does
    // not matter, just the direction bit.
    const struct {
        std::uint16_t maxPacketSize;
        std::uint8_t address;
        bool output;
        bool found;
    } cases[] = {
        {3, 0x81, false, false},  {4, 0x81, false, true},  {4, 0x01, false, false},
        {3, 0x01, true, false},   {4, 0x01, true, true},   {4, 0x81, true, false},
        {512, 0x82, false, true}, {0, 0x81, false, false},
    };
    for (const auto& c : cases) {
        // addEndpoint appends, so without a new record an endpoint from an earlier case could
        // satisfy this one.
        info = std::make_unique<APIDeviceInfo>();
        setDevice(kOrdinaryDevice);
        // altSettingAt leaves isInput at 1 for the output cases too, so {4, 0x01, true, true} also
        // shows that an ordinary device is judged by the endpoint address and not by the
        // interface's flag.
        addEndpoint(altSettingAt(0, 0, 0), c.maxPacketSize, c.address);
        EXPECT_EQ(scan(c.output).found, c.found)
            << c.maxPacketSize << " " << int{c.address} << " " << c.output;
    }
}

TEST_F(DeviceIdentificationTest, SpecialDeviceMatchesBySideAndFlagWithAnyEndpointEntry) {
    // A match needs three things at once: isInput agrees with the requested side, flag is 1 and
    // endpointCount is not zero. {0, 2, 1, true, false} shows that a flag that is merely nonzero
    // is not enough.
    const struct {
        std::uint8_t isInput;
        std::uint8_t flag;
        std::uint8_t endpointCount;
        bool output;
        bool found;
    } cases[] = {
        {1, 1, 1, false, true},  {0, 1, 1, true, true},   {1, 1, 1, true, false},
        {0, 1, 1, false, false}, {1, 0, 1, false, false}, {0, 2, 1, true, false},
        {1, 1, 0, false, false}, {0, 1, 0, true, false},  {1, 1, 4, false, true},
    };
    for (const VIDPID& device : specialDevices) {
        for (const auto& c : cases) {
            info = std::make_unique<APIDeviceInfo>();
            setDevice(device);
            // Endpoints that an ordinary device could never use.
            APIAltSettingInfo& altSetting = altSettingAt(0, 0, 0, c.isInput);
            altSetting.flag = c.flag;
            // Only the count is raised. The entries keep packet size 0 and address 0, so neither
            // size nor direction can be what makes the setting match.
            altSetting.endpointCount = c.endpointCount;
            EXPECT_EQ(scan(c.output).found, c.found)
                << std::hex << device.vendorId << ":" << device.productId << std::dec << " "
                << int{c.isInput} << " " << int{c.flag} << " " << int{c.endpointCount} << " "
                << c.output;
        }
    }
}

// For input, a bulk device needs isInput to be exactly 1: both 0 and 2 fail despite a fitting
// endpoint. For output the flag makes no difference.
TEST_F(DeviceIdentificationTest, BulkDeviceReadsOnlyFromInputInterfaces) {
    // An ordinary device matches every one of these settings.
    const struct {
        std::uint8_t isInput;
        std::uint8_t address;
        bool output;
        bool bulkFound;
    } cases[] = {
        {0, 0x81, false, false}, {2, 0x81, false, false}, {1, 0x81, false, true},
        {0, 0x01, true, true},   {1, 0x01, true, true},
    };
    for (const VIDPID& device : quorvanBulkDevices) {
        for (const auto& c : cases) {
            // Each layout is scanned under both kinds of id. The ordinary run must match every
            // time, so a miss in the bulk run comes from the ids and not from the layout.
            for (bool bulk : {true, false}) {
                info = std::make_unique<APIDeviceInfo>();
                setDevice(bulk ? device : kOrdinaryDevice);
                addEndpoint(altSettingAt(0, 0, 0, c.isInput), 64, c.address);
                EXPECT_EQ(scan(c.output).found, !bulk || c.bulkFound)
                    << std::hex << device.vendorId << ":" << device.productId << std::dec << " "
                    << bulk << " " << int{c.isInput} << " " << c.output;
            }
        }
    }
}

TEST_F(DeviceIdentificationTest, FirstMatchWinsAndTheResultEchoesTheRequest) {
    altSettingAt(1, 0, 0);                       // no endpoint
    addEndpoint(altSettingAt(1, 1, 1), 2, 0x81); // too small
    fittingAltSettingAt(1, 1, 2, false);
    fittingAltSettingAt(1, 2, 0, false);
    // Fits as well, but lies in configuration 0 while the scan asks for configuration 1, so it
    // must not be reported.
    fittingAltSettingAt(0, 0, 0, false);

    // Within configuration 1, interface 0 has no endpoint. In interface 1, setting 0 is still
    // zeroed and setting 1 has a 2-byte endpoint, so setting 2 is the first match, ahead of the
    // equally fitting interface 2.
    const APIScanResult result =
        scanAPIDeviceInfo(*info, 1, kRate, kFormat0, kFormat1, false, false);
    EXPECT_TRUE(result.found);
    EXPECT_EQ(result.configurationIndex, 1);
    EXPECT_EQ(result.interfaceIndex, 1);
    EXPECT_EQ(result.altSettingIndex, 2);
    EXPECT_EQ(result.rate, kRate);
    EXPECT_EQ(result.format0, kFormat0);
    EXPECT_EQ(result.format1, kFormat1);
}

TEST_F(DeviceIdentificationTest, ConfigurationBeyondTheCountIsNotSearched) {
    fittingAltSettingAt(0, 0, 0, false);
    // The copy makes configuration 1 fit in full while configurationCount stays at 1, so the count
    // alone keeps the search out.
    info->configurations[1] = info->configurations[0];
    const APIScanResult result = scan(false, kRate, false, 1);
    EXPECT_FALSE(result.found);
    // Without a match the index is 0 and not the requested 1, whereas rate and format still echo
    // the request.
    EXPECT_EQ(result.configurationIndex, 0);
    EXPECT_EQ(result.rate, kRate);
    EXPECT_EQ(result.format0, kFormat0);
    EXPECT_EQ(result.format1, kFormat1);
}

TEST_F(DeviceIdentificationTest, CountsAboveCapacityStandForTheCapacity) {
    const std::size_t lastConfiguration = info->configurations.size() - 1;
    const std::size_t lastInterface = info->configurations[0].interfaces.size() - 1;
    const std::size_t lastAltSetting = info->configurations[0].interfaces[0].altSettings.size() - 1;
    APIAltSettingInfo& altSetting = altSettingAt(lastConfiguration, lastInterface, lastAltSetting);
    info->configurationCount = 255;
    info->configurations[lastConfiguration].interfaceCount = 255;
    info->configurations[lastConfiguration].interfaces[lastInterface].altSettingCount = 255;
    altSetting.format.rateCount = 255;
    // Clears the rate that altSettingAt stored, so kRate is found only if the search gets as far
    // as the last entry.
    altSetting.format.rates[0] = 0;
    altSetting.format.rates.back() = kRate;
    altSetting.endpointCount = 255;
    altSetting.endpoints.back() = {64, 0x81, 0};

    const APIScanResult found = scan(false, kRate, false, lastConfiguration);
    EXPECT_TRUE(found.found);
    EXPECT_EQ(found.interfaceIndex, lastInterface);
    EXPECT_EQ(found.altSettingIndex, lastAltSetting);

    // The first two scans find nothing and so run through all endpoints or all rates, where a loop
    // up to the raw count of 255 would leave the array.
    EXPECT_FALSE(scan(true, kRate, false, lastConfiguration).found);
    EXPECT_FALSE(scan(false, kRate + 1, false, lastConfiguration).found);
    EXPECT_FALSE(scan(false, kRate, false, lastConfiguration + 1).found);
    // 254 is below the stored count of 255, so only the limit set by the array's size can reject
    // it.
    EXPECT_FALSE(scan(false, kRate, false, 254).found);

    // isInput is still 1 from altSettingAt, so the flag is all that the layout lacks under the
    // special rules.
    setDevice(specialDevices.front());
    altSetting.flag = 1;
    EXPECT_TRUE(scan(false, kRate, false, lastConfiguration).found);
}

TEST(VIDPIDTest, IsDeviceComparesBothIds) {
    const VIDPID pair(qvmodel::kVendorId, qvmodel::kRK7700.productId);
    EXPECT_TRUE(pair.isDevice(qvmodel::kVendorId, qvmodel::kRK7700.productId));
    EXPECT_FALSE(pair.isDevice(qvmodel::kVendorId, qvmodel::kRK5820.productId));
    EXPECT_FALSE(pair.isDevice(qvmodel::kVendorId + 1, qvmodel::kRK7700.productId));
    // The same two numbers in swapped places must not match.
    EXPECT_FALSE(pair.isDevice(qvmodel::kRK7700.productId, qvmodel::kVendorId));
}

TEST(VIDPIDTest, BulkDeviceAnswersTheArgumentOnlyForListedPairs) {
    for (const VIDPID& device : quorvanBulkDevices) {
        EXPECT_TRUE(device.isQuorvanBulkDevice(true));
        EXPECT_FALSE(device.isQuorvanBulkDevice(false));
    }
    // After the ordinary pair come near misses: another product id, a listed product id moved by
    // 0x100, and ids in swapped places.
    const VIDPID others[] = {kOrdinaryDevice,
                             {qvmodel::kVendorId, qvmodel::kRK7700.productId},
                             {kBulkPartnerVendorId, quorvanBulkDevices.front().productId + 0x100},
                             {quorvanBulkDevices.front().productId, qvmodel::kVendorId}};
    for (const VIDPID& device : others) {
        EXPECT_FALSE(device.isQuorvanBulkDevice(true));
        EXPECT_FALSE(device.isQuorvanBulkDevice(false));
    }
}

TEST(KWAudioTest, BytesFromBits) {
    // 20 bits round up to 3 bytes. The result is not simply bits / 8, since 8 and 64 give 0 just
    // as negative and odd sizes do.
    const struct {
        int bits;
        int bytes;
    } cases[] = {{16, 2}, {20, 3}, {24, 3}, {32, 4}, {8, 0}, {0, 0}, {-16, 0}, {12, 0}, {64, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(KWAudio__bytesFromBits(c.bits), c.bytes) << c.bits;
}

} // namespace
