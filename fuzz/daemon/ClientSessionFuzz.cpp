// The daemon's handling of whatever one client sends: the stream cut into frames, decoded, and
// the requests carried out on a real emulated driver with one device plugged in. The session
// either goes on or asks for the client to be dropped; everything it answers is well-formed.
#include "driver/wire/DaemonMessage.h"
#include "driver/wire/FrameReader.h"
#include "emulator/EmulatedDriver.h"
#include "emulator/daemon/ClientSession.h"
#include "emulator/daemon/DemoPerson.h"
#include "emulator/daemon/EventHub.h"
#include "platform/WakeEvent.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

namespace {

void checkAnswers(const std::vector<std::uint8_t>& bytes) {
    using driver::wire::FrameReader;
    FrameReader frames;
    frames.append(bytes);
    std::vector<std::uint8_t> body;
    FrameReader::Result result;
    while ((result = frames.next(body)) == FrameReader::Result::frame)
        if (!driver::wire::decodeDaemonMessage(body))
            std::abort();
    if (result != FrameReader::Result::needMore || frames.buffered() != 0)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    // The first byte chooses how the rest, the stream, is split into reads.
    const std::size_t chunk = 1 + data[0] % 64;
    const std::span<const std::uint8_t> stream(data + 1, size - 1);

    static const platform::WakeEvent wake;
    // A driver of its own per input, so that the device is service 1 and its first connection 1.
    emulator::EmulatedDriver driver;
    emulator::daemon::EventHub hub(wake);
    driver.subscribe(&hub);
    driver.plugNew(emulator::DeviceConfig{});
    {
        // Delays that never come due while the input runs: only what it observes is exercised.
        emulator::daemon::DemoPerson demo(driver, std::chrono::hours(1), std::chrono::hours(1));
        emulator::daemon::ClientSession session(driver, hub, &demo);
        using Step = emulator::daemon::ClientSession::Step;
        Step step = Step::needMore;
        for (std::size_t at = 0; at < stream.size() && step != Step::malformed; at += chunk) {
            session.receive(stream.subspan(at, std::min(chunk, stream.size() - at)));
            while ((step = session.handleNext()) == Step::handled) {
            }
        }
        checkAnswers(session.outbox().take());
    }
    driver.subscribe(nullptr);
    return 0;
}
