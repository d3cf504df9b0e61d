#include "emulator/daemon/ClientSession.h"

#include <type_traits>

namespace emulator::daemon {

using driver::kStatusBadArgument;
using driver::kStatusError;
using driver::kStatusSuccess;

ClientSession::ClientSession(EmulatedDriver& driver, EventHub& hub, DemoPerson* demo)
    : driver_(driver), hub_(hub), demo_(demo), control_(driver),
      outbox_(std::make_shared<Outbox>()) {}

ClientSession::~ClientSession() {
    if (subscribed_)
        hub_.unsubscribe(outbox_);
    // Connections the client left open are closed in the driver here, as no one else holds their
    // ids.
    for (const auto& [connection, service] : connections_)
        driver_.closeConnection(connection);
}

void ClientSession::receive(std::span<const std::uint8_t> bytes) {
    frames_.append(bytes);
}

ClientSession::Step ClientSession::handleNext() {
    switch (frames_.next(body_)) {
    case driver::wire::FrameReader::Result::needMore:
        return Step::needMore;
    case driver::wire::FrameReader::Result::malformed:
        return Step::malformed;
    case driver::wire::FrameReader::Result::frame:
        break;
    }
    // A frame that is whole but does not decode, or comes out of turn, ends the conversation just
    // as a broken frame does.
    const auto message = driver::wire::decodeClientMessage(body_);
    return message && handle(*message) ? Step::handled : Step::malformed;
}

bool ClientSession::handle(const driver::wire::ClientMessage& message) {
    const auto* hello = std::get_if<driver::wire::Hello>(&message);
    // Refuses both wrong orders at once: a request before the Hello, and a second Hello after it.
    if (greeted_ == (hello != nullptr))
        return false;
    if (hello != nullptr) {
        greeted_ = true;
        if (hello->subscribe) {
            hub_.subscribe(outbox_);
            subscribed_ = true;
        }
        return true;
    }
    std::visit(
        [&](const auto& request) {
            using Request = std::decay_t<decltype(request)>;
            if constexpr (std::is_same_v<Request, driver::wire::OpenConnection> ||
                          std::is_same_v<Request, driver::wire::CloseConnection> ||
                          std::is_same_v<Request, driver::wire::CallMethod>)
                answer(request);
            else if constexpr (!std::is_same_v<Request, driver::wire::Hello>)
                for (const driver::wire::DaemonMessage& each : control_.answer(request))
                    send(each);
        },
        message);
    return true;
}

void ClientSession::answer(const driver::wire::OpenConnection& request) {
    driver::wire::ConnectionOpened opened{request.request, kStatusError, 0};
    if (connections_.size() < kMaxConnections) {
        driver::ConnectionId connection = 0;
        opened.status = driver_.openConnection(request.service, request.type, connection);
        if (opened.status == kStatusSuccess) {
            connections_.emplace(connection, request.service);
            opened.connection = connection;
        }
    }
    send(opened);
}

void ClientSession::answer(const driver::wire::CloseConnection& request) {
    // Closing what is not, or no longer, this client's is harmless and changes nothing.
    if (connections_.erase(request.connection) != 0)
        driver_.closeConnection(request.connection);
}

void ClientSession::answer(const driver::wire::CallMethod& request) {
    // This status stands if the connection is not in the client's table; the driver is then never
    // called.
    driver::wire::MethodAnswered answered{request.request, kStatusBadArgument, {}};
    const auto connection = connections_.find(request.connection);
    if (connection != connections_.end()) {
        answered.output.resize(request.outputRoom);
        // Goes in as the room available and comes back as the size of the answer.
        std::size_t size = answered.output.size();
        answered.status =
            driver_.callStructureMethod(request.connection, request.selector, request.input.data(),
                                        request.input.size(), answered.output.data(), &size);
        // Cuts the buffer to what was written; a failed call sends no output bytes.
        answered.output.resize(answered.status == kStatusSuccess ? size : 0);
        // The demo sees successful calls only, with the service looked up from the connection.
        if (answered.status == kStatusSuccess && demo_ != nullptr)
            demo_->observe(connection->second, request.input);
    }
    send(answered);
}

void ClientSession::send(const driver::wire::DaemonMessage& message) {
    outbox_->put(driver::wire::encode(message));
}

} // namespace emulator::daemon
