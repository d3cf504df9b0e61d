/*
 * Runs the IOKit calls against a fake driver backend: a test plugs, unplugs or messages services
 * on the fake, pumps the run loop, and checks what the callbacks received, in which order and on
 * which thread. The fixture ties one notification port to the current run loop, so changes are
 * delivered only while that loop runs. Callbacks write through their refCon into Seen or Message
 * records owned by the test. A registration first has to be drained by its owner, and the handles
 * that callbacks drain stay referenced until TearDown releases them.
 */
#include "platform/iokit/IOKitLib.h"
#include "tests/platform/iokit/FakeDriverBackend.h"
#include "tests/support/Eventually.h"
#include "tests/support/MainLoop.h"

#include <array>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using driver::kStatusSuccess;
using driver::ServiceId;
using platform::RunLoop;
using platform::iokit::testing::FakeDriverBackend;
using test_support::kEventuallyLimit;
// Deliveries are posted to the run loop as the services change: once work posted after a change
// has run, every delivery of that change has run before it.
using test_support::runMainUntil;
using test_support::runWorkPostedNow;

namespace {

constexpr const char* kClass = "QvTestDriver";

// The callbacks of all registrations, counted in the order they ran.
int callbacksRun = 0;

// What the matching callbacks saw: one entry per callback, the services it drained, and when it
// ran among all callbacks. `beforeDrain`, when set, runs once in the next callback.
struct Seen {
    // An entry can be empty: a first drain that finds no service still adds one. That is why tests
    // that call addMatching wait for a size of 2 to see the first delivered callback.
    std::vector<std::vector<io_service_t>> batches;
    // ran[i] belongs to batches[i]. The numbers come from a counter that is not reset between
    // tests, so only comparing them has a meaning, not their values.
    std::vector<int> ran;
    // Overwritten by each callback, so it tells only where the latest one ran.
    std::thread::id thread;
    std::function<void()> beforeDrain;
    io_iterator_t iterator = 0;
};

// Serves both as the registered callback and, called by hand through drainFirst, as the owner's
// first drain. The thread, the number and the batch are therefore recorded the same way in both
// cases.
void drainInto(void* refCon, io_iterator_t iterator) {
    auto* seen = static_cast<Seen*>(refCon);
    seen->thread = std::this_thread::get_id();
    seen->ran.push_back(++callbacksRun);
    // The action is taken out of the record before it is called, so it runs once. It runs before
    // the iterator is read, which lets a test make changes while this callback's own services are
    // still waiting to be drained.
    if (const std::function<void()> action = std::exchange(seen->beforeDrain, nullptr))
        action();
    std::vector<io_service_t> batch;
    // The iterator has to be read until it yields 0: in IOKit that rearms the notification, and
    // one left partly read brings no further callbacks.
    while (io_service_t service = IOIteratorNext(iterator))
        batch.push_back(service); // kept: the test releases them
    // Added only after the drain, so a wait on batches.size() ends with a complete batch to look
    // at.
    seen->batches.push_back(batch);
}

struct Message {
    io_service_t service;
    natural_t type;
    std::vector<std::uint32_t> words; // empty for a null argument
};

// Copies a fixed kIOMessageArgumentMinWords words whatever the sender passed, so it relies on
// every non-null argument being at least that long. The copy lets a test inspect the words after
// the callback has returned.
void recordMessage(void* refCon, io_service_t service, natural_t type, void* argument) {
    std::vector<std::uint32_t> words;
    if (argument) {
        words.resize(kIOMessageArgumentMinWords);
        std::memcpy(words.data(), argument, words.size() * sizeof(std::uint32_t));
    }
    static_cast<std::vector<Message>*>(refCon)->push_back({service, type, words});
}

// A service's property by name: the text of a CFString, the value of a CFNumber; nothing for null.
std::optional<std::string> textProperty(io_registry_entry_t entry, const char* key) {
    const CFTypeRef value =
        IORegistryEntryCreateCFProperty(entry, CFStringMakeConstant(key), kCFAllocatorDefault, 0);
    if (!value)
        return std::nullopt;
    // The cast does not check the type, so this helper is only for keys whose value is a string.
    // The text is copied out before CFRelease gives up the reference that the Create call
    // returned.
    std::string text = static_cast<CFStringRef>(value)->text();
    CFRelease(value);
    return text;
}

std::optional<std::uint32_t> numberProperty(io_registry_entry_t entry, const char* key) {
    const CFTypeRef value =
        IORegistryEntryCreateCFProperty(entry, CFStringMakeConstant(key), kCFAllocatorDefault, 0);
    if (!value)
        return std::nullopt;
    std::uint32_t number = 0;
    // The type asked for is signed, but the 32 bits land in an unsigned variable: 0x80000009 comes
    // back as 2147483657 and not as -2147483639.
    EXPECT_TRUE(CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt32Type, &number));
    CFRelease(value);
    return number;
}

class IOKitTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(IOMasterPort(MACH_PORT_NULL, &master_), KERN_SUCCESS);
        port_ = IONotificationPortCreate(master_);
        ASSERT_NE(port_, nullptr);
        // Ties deliveries to the thread that runs the test. Without a run loop holding this
        // source, changes would wait on the port and no callback would run.
        CFRunLoopAddSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(port_),
                           kCFRunLoopDefaultMode);
    }

    // Gives back one reference per recorded handle. A service seen by both a publish and a
    // terminate callback is listed twice and released twice, and both releases must succeed, so a
    // test that releases a drained handle itself would fail here.
    void TearDown() override {
        for (const Seen& seen : seen_)
            for (const auto& batch : seen.batches)
                held_.insert(held_.end(), batch.begin(), batch.end());
        for (io_object_t object : held_)
            EXPECT_EQ(IOObjectRelease(object), kIOReturnSuccess);
        IONotificationPortDestroy(port_);
        EXPECT_EQ(mach_port_deallocate(mach_task_self(), master_), KERN_SUCCESS);
        // The fake is one instance shared by the tests of this process, so services left plugged
        // would turn up in the next test's first drain.
        fake().reset();
    }

    static FakeDriverBackend& fake() { return FakeDriverBackend::instance(); }

    // Registers and keeps what the callbacks see; every service they drain is released at the
    // end. The owner's first drain (drainFirst) arms the notification.
    Seen& registerMatching(const char* type) {
        // The record's address becomes the refCon, so the record must stay where it is for as long
        // as callbacks can run.
        Seen& seen = seen_.emplace_back();
        EXPECT_EQ(IOServiceAddMatchingNotification(port_, type, IOServiceMatching(kClass),
                                                   drainInto, &seen, &seen.iterator),
                  kIOReturnSuccess);
        held_.push_back(seen.iterator);
        return seen;
    }
    // Because it goes through drainInto, the first drain fills batches[0], takes a number in ran
    // and triggers beforeDrain when that is set.
    static void drainFirst(Seen& seen) { drainInto(&seen, seen.iterator); }
    Seen& addMatching(const char* type) {
        Seen& seen = registerMatching(type);
        drainFirst(seen);
        return seen;
    }

    mach_port_t master_ = 0;
    IONotificationPortRef port_ = nullptr;
    std::vector<io_object_t> held_;
    // A deque, because adding a record at its end leaves references to the earlier ones valid. A
    // vector could move them and leave registered callbacks with a dangling refCon.
    std::deque<Seen> seen_;
};

TEST_F(IOKitTest, PublishIteratorYieldsPresentServicesThenBatchesLaterOnesOnItsRunLoop) {
    fake().plug(kClass);
    fake().plug("OtherDriver");
    Seen& seen = addMatching(kIOPublishNotification);
    ASSERT_EQ(seen.batches.size(), 1u);
    EXPECT_EQ(seen.batches[0].size(), 1u) << "only the service of the matching class";

    // One plug call publishes three services together. The two of the matching class should share
    // a callback, and the third should not appear.
    fake().plug({kClass, kClass, "OtherDriver"});
    EXPECT_EQ(seen.batches.size(), 1u) << "nothing is delivered outside the run loop";
    ASSERT_TRUE(runMainUntil([&] { return seen.batches.size() == 2; }));
    // The wait above ends as soon as the second batch exists. Running work posted now flushes any
    // further delivery, so a wrongly split third batch would be noticed.
    ASSERT_TRUE(runWorkPostedNow());
    ASSERT_EQ(seen.batches.size(), 2u) << "services published together come in one callback";
    ASSERT_EQ(seen.batches[1].size(), 2u);
    // Handles are compared as plain numbers, which relies on a service published earlier having
    // the lower one.
    EXPECT_LT(seen.batches[1][0], seen.batches[1][1]) << "in publication order";
    EXPECT_EQ(seen.thread, std::this_thread::get_id());
}

TEST_F(IOKitTest, TerminatedServiceKeepsTheHandleTheProgramHolds) {
    Seen& published = addMatching(kIOPublishNotification);
    Seen& terminated = addMatching(kIOTerminatedNotification);
    const ServiceId id = fake().plug(kClass);
    ASSERT_TRUE(runMainUntil([&] { return published.batches.size() == 2; }));
    const io_service_t handle = published.batches[1].at(0);

    fake().unplug(id);
    ASSERT_TRUE(runMainUntil([&] { return terminated.batches.size() == 2; }));
    ASSERT_EQ(terminated.batches[1].size(), 1u);
    EXPECT_EQ(terminated.batches[1][0], handle);
}

// A service that leaves while a callback runs and another that arrives after it come in the order
// the person plugged them: the arrival is not handed out before the departure.
TEST_F(IOKitTest, APortDeliversItsChangesInTheOrderTheyHappened) {
    Seen& published = addMatching(kIOPublishNotification);
    Seen& terminated = addMatching(kIOTerminatedNotification);
    const ServiceId leaving = fake().plug(kClass);
    ASSERT_TRUE(runMainUntil([&] { return published.batches.size() == 2; }));
    // Runs inside the callback for the second arrival, before it drains. The departure and the
    // third arrival are thus both queued behind a service that is still waiting in the iterator.
    published.beforeDrain = [&] {
        fake().unplug(leaving);
        fake().plug(kClass);
    };
    fake().plug(kClass);
    ASSERT_TRUE(runMainUntil([&] { return terminated.batches.size() == 2; }))
        << "the departure is delivered";
    ASSERT_TRUE(runWorkPostedNow());
    EXPECT_EQ(published.batches.at(2).size(), 1u)
        << "the callback yields only what changed before the departure";
    ASSERT_EQ(published.batches.size(), 4u) << "the later arrival comes in a callback of its own";
    // Counting from the first drain, the expected order is: published 1, terminated 2, then
    // published 3 for the leaving service and 4 for the second arrival, terminated 5, published 6.
    // So terminated.ran[1] is 5, between published.ran[2] at 4 and published.ran[3] at 6.
    EXPECT_GT(terminated.ran[1], published.ran[2]);
    EXPECT_LT(terminated.ran[1], published.ran[3])
        << "the departure comes before the later arrival";
}

// The same when the owner drains its iterators for the first time, one after the other.
TEST_F(IOKitTest, AFirstDrainYieldsWhatChangedBeforeAnotherRegistrationsChange) {
    const ServiceId leaving = fake().plug(kClass);
    // Registered without draining, because the point is what the two first drains yield when a
    // change happens during the first of them.
    Seen& published = registerMatching(kIOPublishNotification);
    Seen& terminated = registerMatching(kIOTerminatedNotification);
    published.beforeDrain = [&] {
        fake().unplug(leaving);
        fake().plug(kClass);
    };
    drainFirst(published);
    // The run loop has not been pumped yet, so this drain is made by hand as well. It takes the
    // departure, after which the arrival queued behind it can be delivered by the loop.
    drainFirst(terminated);
    EXPECT_EQ(published.batches.at(0).size(), 1u) << "only the service present at the start";
    EXPECT_EQ(terminated.batches.at(0).size(), 1u) << "then its departure";
    ASSERT_TRUE(runMainUntil([&] { return published.batches.size() == 2; }))
        << "the later arrival is delivered";
    EXPECT_EQ(published.batches[1].size(), 1u);
}

TEST_F(IOKitTest, HandlesEndWithTheirLastReferenceAndAreNotReused) {
    fake().plug(kClass);
    io_iterator_t iterator = 0;
    ASSERT_EQ(IOServiceGetMatchingServices(master_, IOServiceMatching(kClass), &iterator),
              kIOReturnSuccess);
    const io_service_t first = IOIteratorNext(iterator);
    ASSERT_NE(first, 0u);
    EXPECT_EQ(IOIteratorNext(iterator), 0u);
    EXPECT_EQ(IOObjectRelease(iterator), kIOReturnSuccess);

    // IOIteratorNext gave one reference and this adds a second. The next two releases use them up,
    // so the third finds no such handle.
    EXPECT_EQ(IOObjectRetain(first), kIOReturnSuccess);
    EXPECT_EQ(IOObjectRelease(first), kIOReturnSuccess);
    EXPECT_EQ(IOObjectRelease(first), kIOReturnSuccess);
    EXPECT_EQ(IOObjectRelease(first), kIOReturnBadArgument) << "the handle has ended";

    ASSERT_EQ(IOServiceGetMatchingServices(master_, IOServiceMatching(kClass), &iterator),
              kIOReturnSuccess);
    const io_service_t again = IOIteratorNext(iterator);
    // Replaces the whole list, which loses nothing here because this test registers no
    // notification. TearDown then releases both handles.
    held_ = {iterator, again};
    EXPECT_NE(again, first) << "a fresh handle for the same service once none is held";

    // The master port is not an IOKit object and a service handle is not a port name, so each
    // release call refuses the other's kind. The refusals must leave the counts alone, since
    // TearDown still releases both properly.
    EXPECT_EQ(IOObjectRelease(master_), kIOReturnBadArgument);
    EXPECT_EQ(IOObjectRelease(0), kIOReturnBadArgument);
    EXPECT_EQ(mach_port_deallocate(mach_task_self(), again), KERN_INVALID_NAME);
}

TEST_F(IOKitTest, DeliversOnlyOnTheRunLoopTheSourceWasAddedTo) {
    Seen& seen = addMatching(kIOPublishNotification);
    CFRunLoopSourceRef source = IONotificationPortGetRunLoopSource(port_);
    CFRunLoopRemoveSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);

    fake().plug(kClass);
    ASSERT_TRUE(runWorkPostedNow());
    EXPECT_EQ(seen.batches.size(), 1u) << "a removed source delivers nothing";

    // The worker has a run loop of its own. The main thread only waits in join meanwhile, so seen
    // is used by one thread at a time without a lock.
    std::thread worker([&] {
        CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
        // The time limit makes the worker end even if nothing is delivered. The test then fails on
        // the batch count after the join and does not hang.
        RunLoop::current().runUntil([&] { return seen.batches.size() == 2; }, kEventuallyLimit);
        CFRunLoopRemoveSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
    });
    worker.join();
    ASSERT_EQ(seen.batches.size(), 2u) << "what waited is delivered once the source is added";
    EXPECT_NE(seen.thread, std::this_thread::get_id());
}

TEST_F(IOKitTest, InterestMessagesCarryAPaddedArgumentAndEndWithTheRegistration) {
    const ServiceId id = fake().plug(kClass);
    Seen& seen = addMatching(kIOPublishNotification);
    const io_service_t service = seen.batches[0].at(0);
    std::vector<Message> messages;
    io_object_t interest = 0;
    ASSERT_EQ(IOServiceAddInterestNotification(port_, service, kIOGeneralInterest, recordMessage,
                                               &messages, &interest),
              kIOReturnSuccess);

    fake().sendMessage(id, kIOMessageServicePropertyChange, {36, 3});
    fake().sendMessage(id, 0x1234, {});
    ASSERT_TRUE(runMainUntil([&] { return messages.size() == 2; }));
    EXPECT_EQ(messages[0].service, service);
    EXPECT_EQ(messages[0].type, kIOMessageServicePropertyChange);
    // The two words sent, 36 and 3, must arrive followed by zeros up to the minimum length, so a
    // receiver can read that many words whatever was sent.
    std::vector<std::uint32_t> expected(kIOMessageArgumentMinWords, 0);
    expected[0] = 36;
    expected[1] = 3;
    EXPECT_EQ(messages[0].words, expected);
    EXPECT_EQ(messages[1].type, 0x1234u);
    EXPECT_TRUE(messages[1].words.empty()) << "no words, null argument";

    // No message is sent by hand here: the departure itself must produce the third one.
    fake().unplug(id);
    ASSERT_TRUE(runMainUntil([&] { return messages.size() == 3; }));
    EXPECT_EQ(messages[2].type, kIOMessageServiceIsTerminated);

    EXPECT_EQ(IOObjectRelease(interest), kIOReturnSuccess);
    EXPECT_EQ(IOServiceAddInterestNotification(port_, service, "IOBusyInterest", recordMessage,
                                               &messages, &interest),
              kIOReturnUnsupported);
}

TEST_F(IOKitTest, AServiceCarriesItsDevicesIdentityAsPropertiesWhileItIsPresent) {
    // The location has its top bit set, so a conversion through a signed number would show up in
    // the comparison below.
    const ServiceId identified = fake().plug(kClass, "SN 0042-b", 0x80000009);
    fake().plug(kClass);
    Seen& seen = addMatching(kIOPublishNotification);
    ASSERT_EQ(seen.batches.at(0).size(), 2u);
    const io_service_t service = seen.batches[0][0];
    const io_service_t anonymous = seen.batches[0][1];

    EXPECT_EQ(textProperty(service, kUSBSerialNumberString), "SN 0042-b");
    EXPECT_EQ(numberProperty(service, kUSBDevicePropertyLocationID), 0x80000009u)
        << "a location reads back as the unsigned value it is";
    EXPECT_EQ(textProperty(anonymous, kUSBSerialNumberString), std::nullopt)
        << "a device without a serial number has no such property";
    EXPECT_EQ(numberProperty(anonymous, kUSBDevicePropertyLocationID), std::nullopt)
        << "nor one whose place is not known a location";
    EXPECT_EQ(textProperty(service, "IOClass"), std::nullopt) << "no property of another key";
    EXPECT_EQ(IORegistryEntryCreateCFProperty(service, nullptr, kCFAllocatorDefault, 0), nullptr);
    EXPECT_EQ(textProperty(master_, kUSBSerialNumberString), std::nullopt) << "not a service";
    std::int64_t wide = 0;
    const CFTypeRef location = IORegistryEntryCreateCFProperty(
        service, CFStringMakeConstant(kUSBDevicePropertyLocationID), kCFAllocatorDefault, 0);
    EXPECT_FALSE(CFNumberGetValue(static_cast<CFNumberRef>(location), 4, &wide))
        << "only the 32-bit type";
    CFRelease(location);

    // The run loop is not pumped between this and the lookups, so the properties must be gone at
    // once, before any termination callback has run.
    fake().unplug(identified);
    EXPECT_EQ(textProperty(service, kUSBSerialNumberString), std::nullopt)
        << "a terminated service has none, though its handle is held";
    EXPECT_EQ(numberProperty(service, kUSBDevicePropertyLocationID), std::nullopt);
}

TEST_F(IOKitTest, MethodCallsReachTheBackendFromAnyThreadAndNotAfterClose) {
    fake().plug(kClass);
    // Writes out from the front while reading in from the back. If both spans shared memory, 1 2 3
    // 4 5 6 7 8 would come out as 8 7 6 5 5 6 7 8, so a true reversal shows that the input was
    // copied first.
    fake().setMethodHandler([](ServiceId, std::uint32_t selector, std::span<const std::byte> in,
                               std::span<std::byte> out, std::size_t& outSize) {
        // Answers with the input reversed, written over the output.
        for (std::size_t i = 0; i < in.size(); ++i)
            out[i] = in[in.size() - 1 - i];
        outSize = in.size();
        return selector == 0 ? kStatusSuccess : driver::kStatusError;
    });
    Seen& seen = addMatching(kIOPublishNotification);
    io_connect_t connect = 0;
    // Only the caller's own task is accepted; another task value is refused before a connection is
    // opened.
    EXPECT_EQ(IOServiceOpen(seen.batches[0].at(0), 0x999, 2, &connect), kIOReturnBadArgument);
    ASSERT_EQ(IOServiceOpen(seen.batches[0].at(0), mach_task_self(), 2, &connect),
              kIOReturnSuccess);

    // Each call has its own record and passes it as both input and output, so the threads share
    // nothing but the connection. The size goes in as the room available for the answer.
    auto call = [connect](std::uint32_t selector) {
        std::array<unsigned char, 8> record{1, 2, 3, 4, 5, 6, 7, 8};
        IOByteCount size = record.size();
        const kern_return_t result = IOConnectMethodStructureIStructureO(
            connect, selector, record.size(), &size, record.data(), record.data());
        return std::pair{result, record};
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                const auto [result, record] = call(0);
                EXPECT_EQ(result, kIOReturnSuccess);
                EXPECT_EQ(record, (std::array<unsigned char, 8>{8, 7, 6, 5, 4, 3, 2, 1}))
                    << "the input is read in full before the answer overwrites it";
            }
        });
    for (auto& thread : threads)
        thread.join();
    // A backend error must come back to the caller as the same status, not mapped to a general
    // one.
    EXPECT_EQ(call(1).first, driver::kStatusError);

    EXPECT_EQ(IOServiceClose(connect), kIOReturnSuccess);
    EXPECT_EQ(fake().openConnections(), 0u);
    EXPECT_EQ(call(0).first, kIOReturnBadArgument);
    EXPECT_EQ(IOServiceClose(connect), kIOReturnBadArgument);
}

} // namespace
