#include "emulator/daemon/EmulatorDaemon.h"

#include "driver/wire/WireLimits.h"
#include "platform/posix/PollSet.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <sys/resource.h>
#include <system_error>
#include <unistd.h>

namespace emulator::daemon {

using platform::posix::PollSet;
using platform::posix::UnixSocket;

namespace {

// The daemon's own descriptors besides its clients': listener, lock, wake-ups, signals, the
// standard streams, and room to spare.
constexpr rlim_t kOwnDescriptors = 32;

std::size_t clientLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return EmulatorDaemon::kMaxClients;
    const rlim_t room = limit.rlim_cur > kOwnDescriptors ? limit.rlim_cur - kOwnDescriptors : 1;
    return static_cast<std::size_t>(std::min<rlim_t>(room, EmulatorDaemon::kMaxClients));
}

} // namespace

EmulatorDaemon::EmulatorDaemon(platform::posix::SocketDirectory directory, Options options)
    : directory_(std::move(directory)), hub_(wake_),
      demo_(options.demo ? std::make_unique<DemoPerson>(driver_) : nullptr),
      maxClients_(clientLimit()), chunk_(kReadChunk) {
    driver_.subscribe(&hub_);
}

EmulatorDaemon::~EmulatorDaemon() {
    clients_.clear();
    // The demo's and the driver's own threads may still be delivering to the hub.
    demo_.reset();
    driver_.subscribe(nullptr);
    if (listener_.isOpen()) {
        std::error_code ignored;
        std::filesystem::remove(directory_.socketPath(), ignored);
    }
}

std::optional<std::string> EmulatorDaemon::open() {
    if (auto error = directory_.create())
        return error;
    std::string error;
    switch (LockFile::acquire(directory_.lockPath(), lock_, error)) {
    case LockFile::Result::acquired:
        break;
    case LockFile::Result::heldElsewhere:
        return "an emulated driver is already serving at " + directory_.socketPath().string();
    case LockFile::Result::failed:
        return error;
    }
    // Whoever holds the lock owns the socket: one still there was left by a daemon that died.
    std::error_code removal;
    std::filesystem::remove(directory_.socketPath(), removal);
    if (removal)
        return "cannot remove the stale socket " + directory_.socketPath().string() + ": " +
               removal.message();
    listener_ = UnixSocket::listenAt(directory_.socketPath(), error);
    if (!listener_.isOpen())
        return error;
    return std::nullopt;
}

void EmulatorDaemon::stop() {
    stopping_ = true;
    wake_.signal();
}

void EmulatorDaemon::run(int stopFd) {
    PollSet set;
    std::vector<std::size_t> entries;
    while (!stopping_) {
        set.clear();
        entries.clear();
        const std::size_t listening = set.add(listener_.fd(), true, false);
        const std::size_t woken = set.add(wake_.fd(), true, false);
        const std::size_t stopped = stopFd >= 0 ? set.add(stopFd, true, false) : woken;
        for (const auto& client : clients_)
            entries.push_back(
                set.add(client->socket.fd(), client->wantsInput(), client->unsent() != 0));
        set.wait(waitLimit(Clock::now()));
        if (set.readable(woken))
            wake_.clear();
        if (stopFd >= 0 && set.readable(stopped))
            return;
        const auto now = Clock::now();
        for (std::size_t i = 0; i < entries.size(); ++i) {
            // One that hung up would read no answer: what it left unhandled goes with it.
            if (set.broken(entries[i]) || !serve(*clients_[i], set.readable(entries[i]), now))
                clients_[i].reset();
            if (stopRequested(stopFd))
                return;
        }
        std::erase(clients_, nullptr);
        if (set.readable(listening))
            acceptClients(now);
    }
}

std::optional<std::chrono::milliseconds> EmulatorDaemon::waitLimit(Clock::time_point now) const {
    std::optional<Clock::time_point> until;
    for (const auto& client : clients_) {
        if (client->readyToAnswer())
            return std::chrono::milliseconds::zero();
        if (!client->session->greeted())
            until = std::min(until.value_or(Clock::time_point::max()),
                             client->accepted + kHelloTimeout);
    }
    if (!until)
        return std::nullopt;
    // Rounded up, so that the deadline has passed when the wait ends.
    return std::chrono::ceil<std::chrono::milliseconds>(std::max(*until - now, Clock::duration{}));
}

bool EmulatorDaemon::stopRequested(int stopFd) const {
    if (stopping_)
        return true;
    if (stopFd < 0)
        return false;
    PollSet set;
    set.add(stopFd, true, false);
    return set.wait(std::chrono::milliseconds::zero());
}

// One client's turn; false when it must be dropped.
bool EmulatorDaemon::serve(Client& client, bool readable, Clock::time_point now) {
    if (readable && client.wantsInput() && !readFrom(client, now))
        return false;
    if (!answer(client) || !writeTo(client))
        return false;
    if (!client.session->greeted() && now - client.accepted >= kHelloTimeout)
        return false;
    return !client.session->outbox().overflowed();
}

void EmulatorDaemon::acceptClients(Clock::time_point now) {
    for (std::size_t taken = 0; taken < kAcceptsPerTurn; ++taken) {
        UnixSocket socket = listener_.accept();
        if (!socket.isOpen())
            return;
        // Only the daemon's own user may reach the driver; the rest are closed unheard.
        if (socket.peerUser() != ::getuid())
            continue;
        if (!makeRoom(now)) {
            refuse(socket);
            continue;
        }
        auto client = std::make_unique<Client>();
        client->process = socket.peerProcess();
        client->socket = std::move(socket);
        client->session = std::make_unique<ClientSession>(driver_, hub_, demo_.get());
        client->accepted = now;
        client->lastHeard = now;
        clients_.push_back(std::move(client));
    }
}

// When every place is taken, drops the client that gives way most easily (see the class). Those
// accepted in this turn have not had theirs yet and stay. False when nobody gives way.
bool EmulatorDaemon::makeRoom(Clock::time_point now) {
    if (clients_.size() < maxClients_)
        return true;
    const auto quietest = [&](const auto& eligible) {
        auto found = clients_.end();
        for (auto each = clients_.begin(); each != clients_.end(); ++each)
            if ((*each)->accepted < now && eligible(**each) &&
                (found == clients_.end() || (*each)->lastHeard < (*found)->lastHeard))
                found = each;
        return found;
    };
    auto givesWay = quietest([](const Client& client) { return !client.session->subscribed(); });
    if (givesWay == clients_.end()) {
        std::map<std::optional<std::int32_t>, std::size_t> places;
        for (const auto& client : clients_)
            ++places[client->process];
        const auto most =
            std::max_element(places.begin(), places.end(),
                             [](const auto& a, const auto& b) { return a.second < b.second; });
        if (most->second > 1)
            givesWay =
                quietest([&](const Client& client) { return client.process == most->first; });
    }
    if (givesWay == clients_.end())
        return false;
    clients_.erase(givesWay);
    return true;
}

// Tells a newcomer that cannot be admitted why, before its connection closes. The message is
// small and the socket new, so it fits at once.
void EmulatorDaemon::refuse(const UnixSocket& socket) const {
    const std::string reason = "every one of its " + std::to_string(maxClients_) +
                               " places is held by a client subscribed to events, each of a "
                               "process of its own";
    (void)socket.sendSome(driver::wire::encode(driver::wire::Refused{reason}));
}

bool EmulatorDaemon::readFrom(Client& client, Clock::time_point now) {
    bool wouldBlock = false;
    const auto received = client.socket.receive(chunk_, wouldBlock);
    if (!received)
        return wouldBlock;
    if (*received == 0)
        return false;
    client.lastHeard = now;
    client.session->receive(std::span(chunk_.data(), *received));
    return true;
}

bool EmulatorDaemon::answer(Client& client) {
    const auto sliceEnd = Clock::now() + kTurnSlice;
    client.moreToAnswer = false;
    for (std::size_t handled = 0; handled < kMessagesPerTurn; ++handled) {
        if (client.unsent() >= kAnswerBacklog || (handled != 0 && Clock::now() >= sliceEnd)) {
            client.moreToAnswer = true;
            return true;
        }
        switch (client.session->handleNext()) {
        case ClientSession::Step::needMore:
            return true;
        case ClientSession::Step::malformed:
            return false;
        case ClientSession::Step::handled:
            break;
        }
    }
    client.moreToAnswer = true;
    return true;
}

bool EmulatorDaemon::writeTo(Client& client) {
    if (client.sending.empty())
        client.sending = client.session->outbox().take();
    if (client.sending.empty())
        return true;
    const auto sent = client.socket.sendSome(std::span(client.sending).subspan(client.sent));
    if (!sent)
        return false;
    client.sent += *sent;
    if (client.sent == client.sending.size()) {
        client.sending.clear();
        client.sent = 0;
    }
    return true;
}

std::size_t EmulatorDaemon::Client::unsent() const {
    return session->outbox().size() + (sending.size() - sent);
}

// A message may be up to a whole frame: with less than that buffered, more is needed.
bool EmulatorDaemon::Client::wantsInput() const {
    return session->buffered() < driver::wire::kFrameHeaderSize + driver::wire::kMaxFrameSize;
}

bool EmulatorDaemon::Client::readyToAnswer() const {
    return moreToAnswer && unsent() < kAnswerBacklog;
}

} // namespace emulator::daemon
