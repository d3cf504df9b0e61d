#include "emulator/daemon/EmulatorDaemon.h"

#include "platform/iokit/socket/PollSet.h"

#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace emulator::daemon {

using platform::iokit::PollSet;
using platform::iokit::UnixSocket;

EmulatorDaemon::EmulatorDaemon(platform::iokit::SocketDirectory directory, Options options)
    : directory_(std::move(directory)), hub_(wake_),
      demo_(options.demo ? std::make_unique<DemoPerson>(driver_) : nullptr), chunk_(kReadChunk) {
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
            entries.push_back(set.add(client->socket.fd(), true, !client->sending.empty()));
        set.wait(std::nullopt);
        if (set.readable(woken))
            wake_.clear();
        if (stopFd >= 0 && set.readable(stopped))
            return;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            Client& client = *clients_[i];
            bool keep = true;
            if (set.readable(entries[i]) || set.broken(entries[i]))
                keep = readFrom(client);
            // Answers and events go out at once; only what does not fit waits for the socket.
            if (keep)
                keep = writeTo(client);
            if (!keep || client.session->outbox().overflowed())
                clients_[i].reset();
        }
        std::erase(clients_, nullptr);
        if (set.readable(listening))
            acceptClients();
    }
}

void EmulatorDaemon::acceptClients() {
    for (;;) {
        UnixSocket socket = listener_.accept();
        if (!socket.isOpen())
            return;
        // Only the daemon's own user may reach the driver; the rest are closed unheard.
        if (socket.peerUser() != ::getuid() || clients_.size() >= kMaxClients)
            continue;
        auto client = std::make_unique<Client>();
        client->socket = std::move(socket);
        client->session = std::make_unique<ClientSession>(driver_, hub_, demo_.get());
        clients_.push_back(std::move(client));
    }
}

bool EmulatorDaemon::readFrom(Client& client) {
    bool wouldBlock = false;
    const auto received = client.socket.receive(chunk_, wouldBlock);
    if (!received)
        return wouldBlock;
    if (*received == 0)
        return false;
    return client.session->receive(std::span(chunk_.data(), *received));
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

} // namespace emulator::daemon
