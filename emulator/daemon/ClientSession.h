#pragma once

#include "driver/wire/ClientMessage.h"
#include "driver/wire/FrameReader.h"
#include "emulator/EmulatedDriver.h"
#include "emulator/daemon/DemoPerson.h"
#include "emulator/daemon/DriverControl.h"
#include "emulator/daemon/EventHub.h"
#include "emulator/daemon/Outbox.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <vector>

namespace emulator::daemon {

// The daemon's side of one client's conversation, apart from the socket: the bytes it sent go in,
// the answers and events come out of its outbox. The first message must be a Hello. The
// driver connections it opens are its own: it may use no other, and they close with it.
//
// A stream that is not well-formed frames of well-formed messages ends the conversation: the
// caller drops the client. Requests that are well-formed but refused (an unknown device, a bad
// connection) are answered with the failure.
class ClientSession {
public:
    static constexpr std::size_t kMaxConnections = 256;

    ClientSession(EmulatedDriver& driver, EventHub& hub, DemoPerson* demo);
    ~ClientSession();
    ClientSession(const ClientSession&) = delete;
    ClientSession& operator=(const ClientSession&) = delete;

    // Takes bytes the client sent; nothing is handled until handleNext.
    void receive(std::span<const std::uint8_t> bytes);
    // Handles the next whole message received, if there is one, so that the caller decides how
    // much of a client's work to do before it turns to the others. After `malformed` the client
    // must be dropped.
    enum class Step { handled, needMore, malformed };
    [[nodiscard]] Step handleNext();
    // Bytes received and not yet handled.
    [[nodiscard]] std::size_t buffered() const { return frames_.buffered(); }
    [[nodiscard]] bool greeted() const { return greeted_; }
    [[nodiscard]] bool subscribed() const { return subscribed_; }

    [[nodiscard]] Outbox& outbox() { return *outbox_; }

private:
    bool handle(const driver::wire::ClientMessage& message);
    void answer(const driver::wire::OpenConnection& request);
    void answer(const driver::wire::CloseConnection& request);
    void answer(const driver::wire::CallMethod& request);
    void send(const driver::wire::DaemonMessage& message);

    EmulatedDriver& driver_;
    EventHub& hub_;
    DemoPerson* demo_;
    DriverControl control_;
    std::shared_ptr<Outbox> outbox_;
    driver::wire::FrameReader frames_;
    std::vector<std::uint8_t> body_;
    bool greeted_ = false;
    bool subscribed_ = false;
    // Driver connection -> the service it was opened on.
    std::map<driver::ConnectionId, driver::ServiceId> connections_;
};

} // namespace emulator::daemon
