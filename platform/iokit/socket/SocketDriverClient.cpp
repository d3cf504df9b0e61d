#include "platform/iokit/socket/SocketDriverClient.h"

#include "emulator/wire/ClientMessage.h"
#include "emulator/wire/FrameReader.h"
#include "emulator/wire/WireLimits.h"
#include "platform/iokit/socket/PollSet.h"

#include <algorithm>
#include <cstring>
#include <unistd.h>

namespace platform::iokit {

namespace wire = emulator::wire;

SocketDriverClient::SocketDriverClient(SocketDirectory directory,
                                       std::chrono::milliseconds retryInterval,
                                       std::chrono::milliseconds callTimeout)
    : directory_(std::move(directory)), retryInterval_(retryInterval), callTimeout_(callTimeout),
      reader_([this] { run(); }) {
    std::unique_lock lock(mutex_);
    answeredCondition_.wait_for(lock, callTimeout_, [&] { return firstAttemptDone_; });
}

SocketDriverClient::~SocketDriverClient() {
    stopping_ = true;
    wake_.signal();
    reader_.join();
}

void SocketDriverClient::subscribe(DriverEvents* events) {
    std::lock_guard lock(deliveryMutex_);
    events_ = events;
}

std::vector<PublishedService> SocketDriverClient::services() {
    std::lock_guard lock(mutex_);
    return services_;
}

bool SocketDriverClient::connected() const {
    std::lock_guard lock(mutex_);
    return ready_;
}

bool SocketDriverClient::onReaderThread() const {
    return std::this_thread::get_id() == reader_.get_id();
}

// The reader thread.

void SocketDriverClient::run() {
    while (!stopping_) {
        if (const auto socket = connect()) {
            converse(socket);
            lose();
        }
        firstAttemptDone();
        sleepBeforeRetry();
    }
}

void SocketDriverClient::firstAttemptDone() {
    {
        std::lock_guard lock(mutex_);
        if (firstAttemptDone_)
            return;
        firstAttemptDone_ = true;
    }
    answeredCondition_.notify_all();
}

void SocketDriverClient::sleepBeforeRetry() {
    PollSet set;
    const std::size_t woken = set.add(wake_.fd(), true, false);
    if (set.wait(retryInterval_) && set.readable(woken))
        wake_.clear();
}

std::shared_ptr<UnixSocket> SocketDriverClient::connect() {
    // A folder that another user could have prepared is no daemon of ours.
    if (directory_.check())
        return nullptr;
    std::string error;
    auto socket =
        std::make_shared<UnixSocket>(UnixSocket::connectTo(directory_.socketPath(), error));
    if (!socket->isOpen() || socket->peerUser() != ::getuid())
        return nullptr;
    socket->setSendTimeout(callTimeout_);
    if (!send(socket, wire::encode(wire::Hello{true})))
        return nullptr;
    std::lock_guard lock(mutex_);
    socket_ = socket;
    return socket;
}

void SocketDriverClient::converse(const std::shared_ptr<UnixSocket>& socket) {
    wire::FrameReader frames;
    std::vector<std::uint8_t> chunk(16 * 1024);
    std::vector<std::uint8_t> body;
    while (!stopping_) {
        PollSet set;
        const std::size_t incoming = set.add(socket->fd(), true, false);
        const std::size_t woken = set.add(wake_.fd(), true, false);
        set.wait(std::nullopt);
        if (set.readable(woken))
            wake_.clear();
        if (!set.readable(incoming) && !set.broken(incoming))
            continue;
        bool wouldBlock = false;
        const auto received = socket->receive(chunk, wouldBlock);
        if (!received && wouldBlock)
            continue;
        if (!received || *received == 0)
            return;
        frames.append(std::span(chunk.data(), *received));
        for (;;) {
            const auto result = frames.next(body);
            if (result == wire::FrameReader::Result::needMore)
                break;
            if (result == wire::FrameReader::Result::malformed)
                return;
            auto message = wire::decodeDaemonMessage(body);
            if (!message || !handle(*message))
                return;
        }
    }
}

bool SocketDriverClient::handle(wire::DaemonMessage& message) {
    const bool ready = connected();
    if (auto* present = std::get_if<wire::ServicesPresent>(&message)) {
        if (ready)
            return false;
        servicesPresent(present->services);
        return true;
    }
    // Nothing but the services present may come first.
    if (!ready)
        return false;
    if (const auto* services = std::get_if<wire::ServicesPublished>(&message))
        published(services->services);
    else if (const auto* gone = std::get_if<wire::ServicesTerminated>(&message))
        terminated(gone->services);
    else if (const auto* sent = std::get_if<wire::ServiceMessage>(&message))
        this->message(*sent);
    else if (const auto* opened = std::get_if<wire::ConnectionOpened>(&message))
        answered(opened->request, message);
    else if (const auto* answer = std::get_if<wire::MethodAnswered>(&message))
        answered(answer->request, message);
    else
        return false; // control answers: this client asks for none
    return true;
}

std::vector<PublishedService>
SocketDriverClient::adopt(const std::vector<wire::Service>& services) {
    std::vector<PublishedService> fresh;
    for (const wire::Service& service : services) {
        if (localService_.contains(service.id))
            continue;
        const ServiceId local = nextService_++;
        localService_.emplace(service.id, local);
        remoteService_.emplace(local, service.id);
        fresh.push_back({local, service.className});
    }
    services_.insert(services_.end(), fresh.begin(), fresh.end());
    return fresh;
}

void SocketDriverClient::servicesPresent(const std::vector<wire::Service>& services) {
    std::vector<PublishedService> fresh;
    {
        std::lock_guard lock(mutex_);
        ready_ = true;
        ++session_;
        fresh = adopt(services);
    }
    if (!fresh.empty())
        deliver([&](DriverEvents& events) { events.servicesPublished(fresh); });
    firstAttemptDone();
}

void SocketDriverClient::published(const std::vector<wire::Service>& services) {
    std::vector<PublishedService> fresh;
    {
        std::lock_guard lock(mutex_);
        fresh = adopt(services);
    }
    if (!fresh.empty())
        deliver([&](DriverEvents& events) { events.servicesPublished(fresh); });
}

void SocketDriverClient::terminated(const std::vector<std::uint64_t>& services) {
    std::vector<ServiceId> gone;
    {
        std::lock_guard lock(mutex_);
        for (const std::uint64_t remote : services) {
            const auto found = localService_.find(remote);
            if (found == localService_.end())
                continue;
            const ServiceId local = found->second;
            gone.push_back(local);
            localService_.erase(found);
            remoteService_.erase(local);
            std::erase_if(services_,
                          [&](const PublishedService& each) { return each.id == local; });
        }
    }
    if (!gone.empty())
        deliver([&](DriverEvents& events) { events.servicesTerminated(gone); });
}

void SocketDriverClient::message(const wire::ServiceMessage& sent) {
    ServiceId local;
    {
        std::lock_guard lock(mutex_);
        const auto found = localService_.find(sent.service);
        if (found == localService_.end())
            return;
        local = found->second;
    }
    deliver([&](DriverEvents& events) {
        events.serviceMessage(local, sent.messageType, sent.argument);
    });
}

void SocketDriverClient::answered(std::uint32_t request, wire::DaemonMessage& answer) {
    {
        std::lock_guard lock(mutex_);
        const auto found = pending_.find(request);
        // An answer nobody waits for any more (its call timed out) is dropped.
        if (found == pending_.end())
            return;
        found->second.answer = std::move(answer);
    }
    answeredCondition_.notify_all();
}

void SocketDriverClient::lose() {
    std::vector<ServiceId> gone;
    {
        std::lock_guard lock(mutex_);
        for (const PublishedService& service : services_)
            gone.push_back(service.id);
        services_.clear();
        localService_.clear();
        remoteService_.clear();
        ready_ = false;
        socket_.reset();
    }
    answeredCondition_.notify_all();
    if (!gone.empty())
        deliver([&](DriverEvents& events) { events.servicesTerminated(gone); });
}

template <class Call>
void SocketDriverClient::deliver(Call&& call) {
    std::lock_guard lock(deliveryMutex_);
    if (events_ != nullptr)
        call(*events_);
}

// The calls.

bool SocketDriverClient::send(const std::shared_ptr<UnixSocket>& socket,
                              const std::vector<std::uint8_t>& frame) {
    std::lock_guard lock(writeMutex_);
    return socket->sendAll(frame);
}

template <class Request>
std::optional<wire::DaemonMessage> SocketDriverClient::request(Request message, Status& failure) {
    failure = kStatusNotResponding;
    if (onReaderThread())
        return std::nullopt;
    std::shared_ptr<UnixSocket> socket;
    std::uint64_t session;
    {
        std::lock_guard lock(mutex_);
        if (!ready_)
            return std::nullopt;
        socket = socket_;
        session = session_;
        message.request = nextRequest_++;
        pending_[message.request] = Pending{session, std::nullopt};
    }
    const bool sent = send(socket, wire::encode(message));
    std::unique_lock lock(mutex_);
    const bool done = sent && answeredCondition_.wait_for(lock, callTimeout_, [&] {
        return pending_.at(message.request).answer.has_value() || !ready_ || session_ != session;
    });
    auto answer = std::move(pending_.at(message.request).answer);
    pending_.erase(message.request);
    if (answer)
        return answer;
    // A daemon that takes this long is taken for dead; the reader thread starts anew.
    if (!done && ready_ && session_ == session)
        socket->shutdown();
    return std::nullopt;
}

Status SocketDriverClient::openConnection(ServiceId service, std::uint32_t type,
                                          ConnectionId& connection) {
    std::uint64_t remote;
    std::uint64_t session;
    {
        std::lock_guard lock(mutex_);
        if (!ready_)
            return kStatusNotResponding;
        const auto found = remoteService_.find(service);
        if (found == remoteService_.end())
            return kStatusNotAttached;
        remote = found->second;
        session = session_;
    }
    Status failure;
    const auto answer = request(wire::OpenConnection{0, remote, type}, failure);
    if (!answer)
        return failure;
    const auto* opened = std::get_if<wire::ConnectionOpened>(&*answer);
    if (opened == nullptr)
        return kStatusError;
    if (opened->status != kStatusSuccess)
        return opened->status;
    std::lock_guard lock(mutex_);
    if (!ready_ || session_ != session)
        return kStatusNotAttached;
    connection = nextConnection_++;
    connections_.emplace(connection, RemoteConnection{session, opened->connection});
    return kStatusSuccess;
}

void SocketDriverClient::closeConnection(ConnectionId connection) {
    std::shared_ptr<UnixSocket> socket;
    std::uint64_t remote = 0;
    {
        std::lock_guard lock(mutex_);
        const auto found = connections_.find(connection);
        if (found == connections_.end())
            return;
        if (ready_ && found->second.session == session_) {
            socket = socket_;
            remote = found->second.remote;
        }
        connections_.erase(found);
    }
    // The daemon closes a lost client's connections by itself.
    if (socket)
        send(socket, wire::encode(wire::CloseConnection{remote}));
}

Status SocketDriverClient::callStructureMethod(ConnectionId connection, std::uint32_t selector,
                                               const void* input, std::size_t inputSize,
                                               void* output, std::size_t* outputSize) {
    if (input == nullptr || output == nullptr || outputSize == nullptr ||
        inputSize > wire::kMaxData)
        return kStatusBadArgument;
    std::uint64_t remote;
    {
        std::lock_guard lock(mutex_);
        const auto found = connections_.find(connection);
        if (found == connections_.end())
            return kStatusBadArgument;
        if (!ready_)
            return kStatusNotResponding;
        if (found->second.session != session_)
            return kStatusNotAttached;
        remote = found->second.remote;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(input);
    wire::CallMethod call{0, remote, selector,
                          static_cast<std::uint32_t>(std::min(*outputSize, wire::kMaxData)),
                          std::vector<std::uint8_t>(bytes, bytes + inputSize)};
    Status failure;
    const auto answer = request(std::move(call), failure);
    if (!answer)
        return failure;
    const auto* answered = std::get_if<wire::MethodAnswered>(&*answer);
    if (answered == nullptr)
        return kStatusError;
    if (answered->status != kStatusSuccess)
        return answered->status;
    if (answered->output.size() > *outputSize)
        return kStatusError;
    std::memcpy(output, answered->output.data(), answered->output.size());
    *outputSize = answered->output.size();
    return kStatusSuccess;
}

} // namespace platform::iokit
