#include "platform/iokit/socket/SocketDriverClient.h"

#include "driver/wire/ClientMessage.h"
#include "driver/wire/FrameReader.h"
#include "driver/wire/WireLimits.h"
#include "platform/posix/PollSet.h"

#include <algorithm>
#include <cstring>
#include <unistd.h>

namespace platform::iokit {

using posix::PollSet;
using posix::SocketDirectory;
using posix::UnixSocket;

namespace wire = driver::wire;

// The thread starts inside the initialiser list, and members are initialised in the order of their
// declaration, so whatever run() uses has to be declared before reader_.
SocketDriverClient::SocketDriverClient(SocketDirectory directory,
                                       std::chrono::milliseconds retryInterval,
                                       std::chrono::milliseconds callTimeout)
    : directory_(std::move(directory)), retryInterval_(retryInterval), callTimeout_(callTimeout),
      reader_([this] { run(); }) {
    std::unique_lock lock(mutex_);
    // Waits until the first attempt has brought the services or failed, so that services() is
    // normally filled when first asked. After a timeout the client simply starts empty, and the
    // services are reported as published later.
    answeredCondition_.wait_for(lock, callTimeout_, [&] { return firstAttemptDone_; });
}

SocketDriverClient::~SocketDriverClient() {
    // Set before the signal, so that the woken reader thread sees it when it tests its loop
    // condition.
    stopping_ = true;
    wake_.signal();
    reader_.join();
}

void SocketDriverClient::subscribe(driver::DriverEvents* events) {
    std::lock_guard lock(deliveryMutex_);
    events_ = events;
}

std::vector<driver::PublishedService> SocketDriverClient::services() {
    std::lock_guard lock(mutex_);
    return services_;
}

driver::DriverReach SocketDriverClient::reach() {
    std::lock_guard lock(mutex_);
    if (ready_)
        return {};
    if (!refusal_.empty())
        return {driver::DriverReach::State::refused, refusal_};
    return {driver::DriverReach::State::notRunning};
}

// True from the arrival of the services present until lose(); an open socket alone is not enough.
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
        if (const auto link = connect()) {
            converse(*link);
            // A caller that still reads this connection stops.
            link->socket.shutdown();
            lose();
        }
        ++attemptsEnded_;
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
    // The wake signal cuts the pause short, which lets the destructor finish promptly. A signal
    // left over from an ended call only brings the next attempt forward.
    const std::size_t woken = set.add(wake_.fd(), true, false);
    if (set.wait(retryInterval_) && set.readable(woken))
        wake_.clear();
}

std::shared_ptr<SocketDriverClient::Link> SocketDriverClient::connect() {
    // A folder that another user could have prepared is no daemon of ours.
    if (directory_.check())
        return nullptr;
    std::string error;
    auto link = std::make_shared<Link>(UnixSocket::connectTo(directory_.socketPath(), error));
    if (!link->socket.isOpen() || link->socket.peerUser() != ::getuid())
        return nullptr;
    link->socket.setSendTimeout(callTimeout_);
    if (!send(link->socket, wire::encode(wire::Hello{true}))) {
        readRefusal(*link);
        return nullptr;
    }
    std::lock_guard lock(mutex_);
    link_ = link;
    return link;
}

void SocketDriverClient::converse(Link& link) {
    while (!stopping_ && deliverHandedOver(link)) {
        bool watch;
        {
            std::lock_guard lock(mutex_);
            // Tested after the handed-over messages have been delivered, so events received before
            // the loss still reach the subscriber.
            if (link.lost)
                return;
            // While a call waits, its caller reads; woken by the socket, this thread would only
            // be in the way.
            watch = link.calls == 0;
            // callEnded() reads this to decide whether the reader thread has to be woken to take
            // the socket back.
            readerWatching_ = watch;
        }
        PollSet set;
        const std::size_t woken = set.add(wake_.fd(), true, false);
        // When the socket is not watched this repeats the wake index, and the test of watch below
        // keeps it from being used.
        const std::size_t incoming = watch ? set.add(link.socket.fd(), true, false) : woken;
        // Has no time limit, so whatever concerns this thread while it is not watching the socket
        // must come with a wake signal.
        set.wait(std::nullopt);
        // Cleared before the loop looks at the shared state again, so a signal that comes after
        // this ends the next wait and is not lost.
        if (set.readable(woken))
            wake_.clear();
        if (watch && (set.readable(incoming) || set.broken(incoming)) && !watchSocket(link))
            return;
    }
}

// Reads what woke the reader thread, unless a caller has taken over; false when the connection
// is over.
bool SocketDriverClient::watchSocket(Link& link) {
    {
        std::lock_guard lock(mutex_);
        // A call may have started after this thread decided to watch. Returning true sends it
        // round the loop, where it sees the call and leaves the socket alone.
        if (link.calls != 0 || link.reading)
            return true;
        // Whoever sets this flag has the chunk, the frame reader and the body buffer to itself, so
        // they are used without holding mutex_.
        link.reading = true;
    }
    const bool open = readSome(link);
    {
        std::lock_guard lock(mutex_);
        link.reading = false;
    }
    // A caller that found the read role taken is waiting for this and can now take it over, or
    // find its answer.
    answeredCondition_.notify_all();
    return open;
}

bool SocketDriverClient::deliverHandedOver(Link& link) {
    for (;;) {
        wire::DaemonMessage message;
        {
            std::lock_guard lock(mutex_);
            if (link.handedOver.empty())
                return true;
            message = std::move(link.handedOver.front());
            link.handedOver.pop_front();
        }
        // Called without mutex_, since the subscriber may call back into this client.
        const bool wellPlaced = handle(message);
        {
            std::lock_guard lock(mutex_);
            // Counted only once the event has been handled, because await() uses the number to
            // release answers that came after it.
            ++link.delivered;
        }
        answeredCondition_.notify_all();
        if (!wellPlaced)
            return false;
    }
}

// The holder of the read role: takes what the socket has and sorts out its whole frames. False
// when the connection is over.
bool SocketDriverClient::readSome(Link& link) {
    bool wouldBlock = false;
    const auto received = link.socket.receiveNow(link.chunk, wouldBlock);
    // Nothing to read is no failure: the wake-up may have been spurious.
    if (!received && wouldBlock)
        return true;
    // Zero bytes mean that the daemon has closed its end.
    if (!received || *received == 0)
        return false;
    // A frame may arrive in pieces; an incomplete rest stays in the frame reader for the next
    // call.
    link.frames.append(std::span(link.chunk.data(), *received));
    for (;;) {
        const auto result = link.frames.next(link.body);
        if (result == wire::FrameReader::Result::needMore)
            return true;
        if (result == wire::FrameReader::Result::malformed)
            return false;
        auto message = wire::decodeDaemonMessage(link.body);
        if (!message)
            return false;
        sort(link, *message);
    }
}

namespace {

// The request a message answers, if it is an answer.
std::optional<std::uint32_t> answeredRequest(const wire::DaemonMessage& message) {
    if (const auto* opened = std::get_if<wire::ConnectionOpened>(&message))
        return opened->request;
    if (const auto* answer = std::get_if<wire::MethodAnswered>(&message))
        return answer->request;
    return std::nullopt;
}

} // namespace

// An answer goes to its caller; the rest, and an answer before the services present (which the
// reader thread refuses), to the reader thread.
void SocketDriverClient::sort(Link& link, wire::DaemonMessage& message) {
    // Taken first, because the message is moved away below.
    const auto request = answeredRequest(message);
    {
        std::lock_guard lock(mutex_);
        if (request && ready_) {
            const auto found = pending_.find(*request);
            // An answer nobody waits for any more (its call timed out) is dropped.
            if (found == pending_.end())
                return;
            found->second.answer = std::move(message);
            // Notes how many messages were handed over before this answer. If two events came
            // first, the value is 2, and the caller waits until the reader thread has delivered
            // both.
            found->second.after = link.handed;
        } else {
            link.handedOver.push_back(std::move(message));
            ++link.handed;
        }
    }
    // Answers wake the waiting callers, each of which checks its own entry. Other messages need
    // the reader thread, which may be asleep while a caller reads; if it is reading itself, it
    // finds them on its next turn.
    if (request)
        answeredCondition_.notify_all();
    else if (!onReaderThread())
        wake_.signal();
}

// Used by a caller that met the end of the connection while reading. The reader thread is not
// watching the socket then and would not notice by itself.
void SocketDriverClient::linkLost(Link& link) {
    {
        std::lock_guard lock(mutex_);
        link.lost = true;
    }
    answeredCondition_.notify_all();
    wake_.signal();
}

bool SocketDriverClient::handle(wire::DaemonMessage& message) {
    const bool ready = connected();
    if (const auto* refused = std::get_if<wire::Refused>(&message)) {
        noteRefusal(refused->reason);
        return false;
    }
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
    else
        return false; // control answers: this client asks for none
    return true;
}

std::vector<driver::PublishedService>
SocketDriverClient::adopt(const std::vector<wire::Service>& services) {
    std::vector<driver::PublishedService> fresh;
    for (const wire::Service& service : services) {
        if (localService_.contains(service.id))
            continue;
        const driver::ServiceId local = nextService_++;
        localService_.emplace(service.id, local);
        remoteService_.emplace(local, service.id);
        fresh.push_back({local, service.className, service.serialNumber, service.locationID});
    }
    services_.insert(services_.end(), fresh.begin(), fresh.end());
    return fresh;
}

// A daemon that cannot admit the client closes at once, maybe before the hello reached it: its
// refusal is still there to read.
void SocketDriverClient::readRefusal(Link& link) {
    bool wouldBlock = false;
    const auto received = link.socket.receiveNow(link.chunk, wouldBlock);
    if (!received || *received == 0)
        return;
    link.frames.append(std::span(link.chunk.data(), *received));
    if (link.frames.next(link.body) != wire::FrameReader::Result::frame)
        return;
    const auto message = wire::decodeDaemonMessage(link.body);
    if (const auto* refused = message ? std::get_if<wire::Refused>(&*message) : nullptr)
        noteRefusal(refused->reason);
}

// The updater tells it where a person looks (reach); the client keeps trying.
void SocketDriverClient::noteRefusal(const std::string& reason) {
    std::lock_guard lock(mutex_);
    refusal_ = reason;
}

void SocketDriverClient::servicesPresent(const std::vector<wire::Service>& services) {
    std::vector<driver::PublishedService> fresh;
    {
        std::lock_guard lock(mutex_);
        refusal_.clear();
        ready_ = true;
        ++session_;
        fresh = adopt(services);
    }
    if (!fresh.empty())
        deliver([&](driver::DriverEvents& events) { events.servicesPublished(fresh); });
    firstAttemptDone();
}

void SocketDriverClient::published(const std::vector<wire::Service>& services) {
    std::vector<driver::PublishedService> fresh;
    {
        std::lock_guard lock(mutex_);
        fresh = adopt(services);
    }
    if (!fresh.empty())
        deliver([&](driver::DriverEvents& events) { events.servicesPublished(fresh); });
}

void SocketDriverClient::terminated(const std::vector<std::uint64_t>& services) {
    std::vector<driver::ServiceId> gone;
    {
        std::lock_guard lock(mutex_);
        for (const std::uint64_t remote : services) {
            const auto found = localService_.find(remote);
            if (found == localService_.end())
                continue;
            const driver::ServiceId local = found->second;
            gone.push_back(local);
            localService_.erase(found);
            remoteService_.erase(local);
            std::erase_if(services_,
                          [&](const driver::PublishedService& each) { return each.id == local; });
        }
    }
    if (!gone.empty())
        deliver([&](driver::DriverEvents& events) { events.servicesTerminated(gone); });
}

void SocketDriverClient::message(const wire::ServiceMessage& sent) {
    driver::ServiceId local;
    {
        std::lock_guard lock(mutex_);
        const auto found = localService_.find(sent.service);
        if (found == localService_.end())
            return;
        local = found->second;
    }
    deliver([&](driver::DriverEvents& events) {
        events.serviceMessage(local, sent.messageType, sent.argument);
    });
}

void SocketDriverClient::lose() {
    std::vector<driver::ServiceId> gone;
    {
        std::lock_guard lock(mutex_);
        for (const driver::PublishedService& service : services_)
            gone.push_back(service.id);
        services_.clear();
        localService_.clear();
        remoteService_.clear();
        ready_ = false;
        link_.reset();
    }
    answeredCondition_.notify_all();
    if (!gone.empty())
        deliver([&](driver::DriverEvents& events) { events.servicesTerminated(gone); });
}

template <class Call>
void SocketDriverClient::deliver(Call&& call) {
    // Held during the event call, which is what lets subscribe() wait for it. mutex_ must not be
    // held here, as the subscriber may ask for state that it guards.
    std::lock_guard lock(deliveryMutex_);
    if (events_ != nullptr)
        call(*events_);
}

// The calls.

bool SocketDriverClient::send(const UnixSocket& socket, const std::vector<std::uint8_t>& frame) {
    // Several threads may send at once; the lock keeps their frames from mixing on the socket.
    std::lock_guard lock(writeMutex_);
    return socket.sendAll(frame);
}

template <class Request>
std::optional<wire::DaemonMessage> SocketDriverClient::request(Request message,
                                                               driver::Status& failure) {
    failure = driver::kStatusNotResponding;
    if (onReaderThread())
        return std::nullopt;
    std::shared_ptr<Link> link;
    std::uint64_t session;
    {
        std::lock_guard lock(mutex_);
        if (!ready_)
            return std::nullopt;
        link = link_;
        session = session_;
        message.request = nextRequest_++;
        pending_[message.request] = Pending{session, std::nullopt, 0};
        ++link->calls;
    }
    auto answer = send(link->socket, wire::encode(message)) ? await(*link, message.request, session)
                                                            : std::nullopt;
    callEnded(*link, message.request);
    return answer;
}

// Waits for the answer to `request`, reading the socket while nobody else does.
std::optional<wire::DaemonMessage> SocketDriverClient::await(Link& link, std::uint32_t request,
                                                             std::uint64_t session) {
    const auto deadline = std::chrono::steady_clock::now() + callTimeout_;
    bool late = false;
    std::unique_lock lock(mutex_);
    while (!late) {
        Pending& pending = pending_.at(request);
        // With an answer whose after is 2 and only one message delivered, the call goes on
        // waiting. This test precedes the one for a lost connection, so an answer that is complete
        // is still returned.
        if (pending.answer && link.delivered >= pending.after)
            return std::move(pending.answer);
        if (link.lost || !ready_ || session_ != session)
            break;
        // A caller that has its answer and only waits for events does not read; the reader thread
        // has to finish those.
        if (!pending.answer && !link.reading) {
            link.reading = true;
            lock.unlock();
            const Lead outcome = lead(link, request, deadline);
            lock.lock();
            link.reading = false;
            // Passes the read role on: this caller may be done while others still wait for their
            // answers.
            answeredCondition_.notify_all();
            late = outcome == Lead::late;
        } else {
            late = answeredCondition_.wait_until(lock, deadline) == std::cv_status::timeout;
        }
    }
    // A daemon that takes this long is taken for dead; the reader thread starts anew.
    if (late && !link.lost && ready_ && session_ == session)
        link.socket.shutdown();
    return std::nullopt;
}

// Reads the socket until the answer to `request` has come, the connection is over or the
// deadline has passed.
SocketDriverClient::Lead SocketDriverClient::lead(Link& link, std::uint32_t request,
                                                  std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            // Looked at after each read, because readSome() may have stored answers to other calls
            // and not this one.
            if (pending_.at(request).answer)
                return Lead::answered;
        }
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            return Lead::late;
        PollSet set;
        set.add(link.socket.fd(), true, false);
        // Rounded up: with 0.4 ms left this waits 1 ms, where rounding down would give 0 and end
        // the call before its deadline.
        if (!set.wait(std::chrono::ceil<std::chrono::milliseconds>(left)))
            return Lead::late;
        if (!readSome(link)) {
            linkLost(link);
            return Lead::over;
        }
    }
}

// The reader thread watches the socket again once no call waits.
void SocketDriverClient::callEnded(Link& link, std::uint32_t request) {
    bool wakeReader;
    {
        std::lock_guard lock(mutex_);
        // An answer that arrives after this finds no entry and is dropped by sort().
        pending_.erase(request);
        // With two calls under way, the first to end brings the count to 1 and wakes nobody; the
        // second brings it to 0. A reader thread already watching the socket needs no signal.
        wakeReader = --link.calls == 0 && !readerWatching_;
    }
    if (wakeReader)
        wake_.signal();
}

driver::Status SocketDriverClient::openConnection(driver::ServiceId service, std::uint32_t type,
                                                  driver::ConnectionId& connection) {
    std::uint64_t remote;
    std::uint64_t session;
    {
        std::lock_guard lock(mutex_);
        if (!ready_)
            return driver::kStatusNotResponding;
        const auto found = remoteService_.find(service);
        if (found == remoteService_.end())
            return driver::kStatusNotAttached;
        remote = found->second;
        session = session_;
    }
    driver::Status failure;
    const auto answer = request(wire::OpenConnection{0, remote, type}, failure);
    if (!answer)
        return failure;
    const auto* opened = std::get_if<wire::ConnectionOpened>(&*answer);
    if (opened == nullptr)
        return driver::kStatusError;
    if (opened->status != driver::kStatusSuccess)
        return opened->status;
    std::lock_guard lock(mutex_);
    if (!ready_ || session_ != session)
        return driver::kStatusNotAttached;
    connection = nextConnection_++;
    connections_.emplace(connection, RemoteConnection{session, opened->connection});
    return driver::kStatusSuccess;
}

void SocketDriverClient::closeConnection(driver::ConnectionId connection) {
    std::shared_ptr<Link> link;
    std::uint64_t remote = 0;
    {
        std::lock_guard lock(mutex_);
        const auto found = connections_.find(connection);
        if (found == connections_.end())
            return;
        if (ready_ && found->second.session == session_) {
            link = link_;
            remote = found->second.remote;
        }
        connections_.erase(found);
    }
    // The daemon closes a lost client's connections by itself.
    if (link)
        send(link->socket, wire::encode(wire::CloseConnection{remote}));
}

driver::Status SocketDriverClient::callStructureMethod(driver::ConnectionId connection,
                                                       std::uint32_t selector, const void* input,
                                                       std::size_t inputSize, void* output,
                                                       std::size_t* outputSize) {
    if (input == nullptr || output == nullptr || outputSize == nullptr ||
        inputSize > wire::kMaxData)
        return driver::kStatusBadArgument;
    std::uint64_t remote;
    {
        std::lock_guard lock(mutex_);
        const auto found = connections_.find(connection);
        if (found == connections_.end())
            return driver::kStatusBadArgument;
        if (!ready_)
            return driver::kStatusNotResponding;
        if (found->second.session != session_)
            return driver::kStatusNotAttached;
        remote = found->second.remote;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(input);
    wire::CallMethod call{0, remote, selector,
                          static_cast<std::uint32_t>(std::min(*outputSize, wire::kMaxData)),
                          std::vector<std::uint8_t>(bytes, bytes + inputSize)};
    driver::Status failure;
    const auto answer = request(std::move(call), failure);
    if (!answer)
        return failure;
    const auto* answered = std::get_if<wire::MethodAnswered>(&*answer);
    if (answered == nullptr)
        return driver::kStatusError;
    if (answered->status != driver::kStatusSuccess)
        return answered->status;
    if (answered->output.size() > *outputSize)
        return driver::kStatusError;
    std::memcpy(output, answered->output.data(), answered->output.size());
    *outputSize = answered->output.size();
    return driver::kStatusSuccess;
}

} // namespace platform::iokit
