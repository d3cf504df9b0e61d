#pragma once

#include "emulator/EmulatedDriver.h"
#include "emulator/FirmwareBody.h"
#include "tests/support/Eventually.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Test support for the emulated driver. Records are built and read here from the raw offsets of
// the command record, independently of the emulator's own decoder.
namespace emulator_test {

using namespace std::chrono_literals;
using driver::ConnectionId;
using driver::PublishedService;
using driver::ServiceId;
using driver::Status;

using Raw = std::array<std::uint8_t, 260>;

// Copies the value in the machine's own byte order, with no need for alignment. The type of the
// argument decides how many bytes are written, so pass exactly the width of the field; offset plus
// size must stay within 260.
template <typename T>
void put(Raw& raw, std::size_t offset, T value) {
    std::memcpy(raw.data() + offset, &value, sizeof value);
}

// T appears only in the result, so callers name it: get<std::uint16_t>(raw, 8) reads bytes 8 and
// 9.
template <typename T>
T get(const Raw& raw, std::size_t offset) {
    T value;
    std::memcpy(&value, raw.data() + offset, sizeof value);
    return value;
}

// The tests write command numbers out on purpose, as an oracle for driver/QVE_DriverCommand.h.
inline Raw commandRecord(std::uint32_t command) {
    // The braces zero the record, so payload fields a test does not set go out as 0.
    Raw raw{};
    put(raw, 0, command);
    return raw;
}

// Tests fill this by position, as in {0, 0x40, 0, 0x55, 0, block, 128, data}, so the order of the
// fields matters. The length is independent of the size of the data, which lets a test send a
// length that does not match.
struct Request {
    std::uint32_t direction = 0;
    std::uint32_t level = 0x40;
    std::uint32_t recipient = 0;
    std::uint8_t bRequest = 0;
    std::uint16_t wValue = 0;
    std::uint16_t wIndex = 0;
    std::uint32_t length = 0;
    std::vector<std::uint8_t> data;
};

// The two layouts of command 34, field by field.
inline Raw layoutA(const Request& request) {
    Raw raw = commandRecord(34);
    put(raw, 4, request.direction);
    put(raw, 8, request.level);
    put(raw, 12, request.recipient);
    // A single byte at 16; the next field starts at 18, so byte 17 stays zero.
    put(raw, 16, request.bRequest);
    put(raw, 18, request.wValue);
    put(raw, 20, request.wIndex);
    put(raw, 24, request.length);
    // Data beyond 128 bytes is cut off, but the length above is sent as given, so a test can still
    // ask for 129.
    std::copy_n(request.data.begin(), std::min<std::size_t>(request.data.size(), 128),
                raw.begin() + 28);
    return raw;
}

inline Raw layoutB(const Request& request) {
    Raw raw = commandRecord(34);
    // The data comes first here: 128 bytes from offset 4 end at 132, where the length begins.
    std::copy_n(request.data.begin(), std::min<std::size_t>(request.data.size(), 128),
                raw.begin() + 4);
    put(raw, 132, request.length);
    put(raw, 136, request.wValue);
    put(raw, 138, request.wIndex);
    put(raw, 140, request.direction);
    put(raw, 144, request.level);
    put(raw, 148, request.recipient);
    put(raw, 152, request.bRequest);
    return raw;
}

struct Answer {
    Status status = driver::kStatusError;
    std::size_t size = 0;
    Raw record{};

    [[nodiscard]] bool ok() const { return status == driver::kStatusSuccess && size == 260; }
    [[nodiscard]] std::uint32_t word(std::size_t n) const {
        // Counts from the first word after the command; n may go up to 63, whose word ends at byte
        // 260.
        return get<std::uint32_t>(record, 4 + 4 * n);
    }
    [[nodiscard]] std::string text() const {
        // Reads up to the first zero byte, so the record must contain one after offset 4.
        return std::string(reinterpret_cast<const char*>(record.data() + 4));
    }
};

// Every event the driver reported, in order, with a way to wait for more.
class RecordingEvents : public driver::DriverEvents {
public:
    // One type covers the three callbacks: kind tells which of the other fields were filled, and
    // the rest keep empty or zero values. The callbacks fill it by position.
    struct Event {
        enum class Kind { published, terminated, message } kind;
        std::vector<PublishedService> published;
        std::vector<ServiceId> terminated;
        ServiceId service = 0;
        std::uint32_t messageType = 0;
        std::vector<std::uint32_t> argument;
    };

    void servicesPublished(const std::vector<PublishedService>& services) override {
        record({Event::Kind::published, services, {}, 0, 0, {}});
    }
    void servicesTerminated(const std::vector<ServiceId>& services) override {
        record({Event::Kind::terminated, {}, services, 0, 0, {}});
    }
    void serviceMessage(ServiceId service, std::uint32_t messageType,
                        const std::vector<std::uint32_t>& argument) override {
        record({Event::Kind::message, {}, {}, service, messageType, argument});
    }

    std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Waits, at most the common limit, until at least `count` events have arrived.
    bool waitForCount(std::size_t count) const {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, test_support::kEventuallyLimit,
                                 [&] { return events_.size() >= count; });
    }

    // Called on the delivering thread after each event is recorded.
    std::function<void(const Event&)> onEvent;

private:
    // The lock covers just the append. Releasing it before the handler runs lets the handler call
    // events(), or cause further events on the same thread, without deadlocking on mutex_.
    void record(const Event& event) {
        {
            std::lock_guard lock(mutex_);
            events_.push_back(event);
        }
        arrived_.notify_all();
        if (onEvent)
            onEvent(event);
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::vector<Event> events_;
};

// A driver of its own per test, subscribed to a recorder, and a client's view of it.
class DriverFixture : public ::testing::Test {
protected:
    DriverFixture() { driver.subscribe(&events); }
    ~DriverFixture() override { driver.subscribe(nullptr); }

    // The device must be known to the driver and have a service at this moment; a test that needs
    // the id after an unplug reads it beforehand.
    ServiceId serviceOf(emulator::DeviceId id) const { return driver.status(id)->service.value(); }

    // Succeeds once the driver's timer has done all its work (re-plugged devices back, events
    // delivered): whatever was going to happen without another call has happened.
    [[nodiscard]] ::testing::AssertionResult timerDone() const {
        auto done = test_support::eventually([&] { return driver.timerWork() == 0; });
        if (!done)
            done << " waiting for the driver's timer to finish its work";
        return done;
    }

    ConnectionId connect(emulator::DeviceId id) {
        ConnectionId connection = 0;
        EXPECT_EQ(driver.openConnection(serviceOf(id), 2, connection), driver::kStatusSuccess);
        return connection;
    }

    Answer call(ConnectionId connection, const Raw& record) {
        Answer answer;
        answer.record = record;
        // The size goes in as the room available and comes back as the number of bytes returned,
        // which ok() compares with 260.
        answer.size = answer.record.size();
        // The record is both input and output, as the client sends it.
        answer.status = driver.callStructureMethod(connection, 0, answer.record.data(), 260,
                                                   answer.record.data(), &answer.size);
        return answer;
    }

    Raw request(const Request& request) const {
        return layoutA_ ? layoutA(request) : layoutB(request);
    }

    Answer writeBlock(ConnectionId connection, std::uint16_t block,
                      std::span<const std::uint8_t> data) {
        // The block number travels in wIndex and the length is fixed at 128, whatever the size of
        // the span.
        return call(connection,
                    request({0, 0x40, 0, 0x55, 0, block, 128, {data.begin(), data.end()}}));
    }
    std::optional<emulator::FirmwareBlock> readBlock(ConnectionId connection, std::uint16_t block) {
        // Differs from the write in the direction, 0x80 in place of 0, and sends no data.
        const Answer answer = call(connection, request({0x80, 0x40, 0, 0x55, 0, block, 128, {}}));
        if (!answer.ok())
            return std::nullopt;
        // The answer uses the same layout as the request, so length and data are found at 24 and
        // 28 in layout A, at 132 and 4 in layout B.
        const std::size_t lengthAt = layoutA_ ? 24 : 132;
        const std::size_t dataAt = layoutA_ ? 28 : 4;
        EXPECT_EQ(get<std::uint32_t>(answer.record, lengthAt), 128u);
        emulator::FirmwareBlock data;
        std::memcpy(data.data(), answer.record.data() + dataAt, data.size());
        return data;
    }
    Answer commit(ConnectionId connection) {
        // Carries level 0 where the block requests carry 0x40, and has no data.
        return call(connection, request({0, 0, 0, 0x0B, 0, 1, 0, {}}));
    }
    Answer replug(ConnectionId connection) {
        return call(connection, request({0, 0x40, 0, 0x52, 0, 0, 0, {}}));
    }
    Answer prepare(ConnectionId connection) { return call(connection, commandRecord(33)); }

    // Writes a whole body, block by block, after preparing.
    void writeBody(ConnectionId connection, const emulator::FirmwareBody& body) {
        // A failed ASSERT leaves this function but not the test that called it. The body ends up
        // in update memory; committing it is left to the caller.
        ASSERT_TRUE(prepare(connection).ok());
        for (std::uint16_t block = 0; block < emulator::kBlockCount; ++block)
            ASSERT_TRUE(writeBlock(connection, block,
                                   std::span(body).subspan(block * emulator::kBlockSize,
                                                           emulator::kBlockSize))
                            .ok());
    }

    // Cuts out the bytes that writeBody() sends for the same block, so the two can be compared;
    // block must be below kBlockCount.
    static emulator::FirmwareBlock blockOf(const emulator::FirmwareBody& body, std::size_t block) {
        emulator::FirmwareBlock data;
        std::copy_n(body.begin() + static_cast<std::ptrdiff_t>(block * emulator::kBlockSize),
                    data.size(), data.begin());
        return data;
    }

    // Tests of a layout-B driver clear this.
    bool layoutA_ = true;
    // Declared before driver and so destroyed after it, which keeps the recorder alive for as long
    // as the driver exists.
    RecordingEvents events;
    emulator::EmulatedDriver driver;
};

} // namespace emulator_test
