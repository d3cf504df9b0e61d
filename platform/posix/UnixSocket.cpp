/*
 * Wraps Linux Unix-domain stream sockets, with one object owning one descriptor and -1 standing
 * for a closed one. A client gets its socket from connectTo, while a daemon calls listenAt once
 * and then accept for the connections that wait. The sockets start non-blocking and close-on-exec;
 * connectTo alone turns its socket back to blocking before returning it. Failures come back as a
 * closed socket, an empty optional or false, and calls that a signal interrupted are repeated
 * where data or connections move.
 */
#include "platform/posix/UnixSocket.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

namespace platform::posix {

namespace {

// Reads errno, so call it before anything else can overwrite the value.
std::string describeErrno(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// The socket address of `path`; false when the path does not fit.
bool addressOf(const std::filesystem::path& path, sockaddr_un& address) {
    const std::string& text = path.native();
    address = {};
    address.sun_family = AF_UNIX;
    // The text needs room for its terminator: with the 108 bytes Linux gives sun_path, 107
    // characters fit and 108 do not. An empty path is refused too.
    if (text.empty() || text.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return true;
}

// A new non-blocking stream socket, and in `address` where `path` is; -1 (`error` says why) when
// the path does not fit or no socket can be had.
int streamSocketFor(const std::filesystem::path& path, sockaddr_un& address, std::string& error) {
    if (!addressOf(path, address)) {
        error = "socket path too long: " + path.string();
        return -1;
    }
    // Both flags are set as the socket is made, so no other thread can fork and exec in between
    // and leak the descriptor to a child program.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        error = describeErrno("socket");
    return fd;
}

const sockaddr* generic(const sockaddr_un& address) {
    return reinterpret_cast<const sockaddr*>(&address);
}

// The kernel recorded these credentials when the connection was set up, so a later change of user
// in the peer does not show. An answer of another size is refused, since it would leave fields
// unfilled.
std::optional<ucred> peerCredentials(int fd) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
        size != sizeof credentials)
        return std::nullopt;
    return credentials;
}

} // namespace

UnixSocket::~UnixSocket() {
    close();
}

UnixSocket::UnixSocket(UnixSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

// Closes the descriptor held so far before taking the other's. Without the self check, moving an
// object onto itself would close its own socket and leave it empty.
UnixSocket& UnixSocket::operator=(UnixSocket&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void UnixSocket::close() {
    if (fd_ >= 0)
        ::close(fd_);
    // Forgetting the number makes a second close do nothing; otherwise it could hit an unrelated
    // descriptor that was given the same number since.
    fd_ = -1;
}

UnixSocket UnixSocket::connectTo(const std::filesystem::path& path, std::string& error,
                                 int* errorNumber) {
    // Non-blocking while connecting, so that a daemon that has stopped accepting (its queue
    // full) is a failure at once rather than a wait.
    sockaddr_un address;
    UnixSocket socket(streamSocketFor(path, address, error));
    if (!socket.isOpen())
        return {};
    int result;
    do
        result = ::connect(socket.fd_, generic(address), sizeof address);
    while (result != 0 && errno == EINTR);
    if (result != 0) {
        // Only a failed connect fills errorNumber; the other failures leave it as the caller set
        // it. Both errno reads come before the return, whose destructor closes the socket and may
        // change errno.
        if (errorNumber != nullptr)
            *errorNumber = errno;
        error = describeErrno("cannot connect to " + path.string());
        return {};
    }
    // Clears only the non-blocking bit and keeps the other status flags.
    const int flags = ::fcntl(socket.fd_, F_GETFL);
    if (flags < 0 || ::fcntl(socket.fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        error = describeErrno("fcntl");
        return {};
    }
    return socket;
}

// The bind creates a file at the path, and closing the socket does not remove it. A file left
// there makes the next bind fail.
UnixSocket UnixSocket::listenAt(const std::filesystem::path& path, std::string& error) {
    sockaddr_un address;
    UnixSocket socket(streamSocketFor(path, address, error));
    if (!socket.isOpen())
        return {};
    if (::bind(socket.fd_, generic(address), sizeof address) != 0) {
        error = describeErrno("cannot bind " + path.string());
        return {};
    }
    if (::listen(socket.fd_, SOMAXCONN) != 0) {
        error = describeErrno("cannot listen on " + path.string());
        return {};
    }
    return socket;
}

UnixSocket UnixSocket::accept() const {
    int fd;
    // On Linux an accepted socket does not inherit the listener's flags, so they are asked for
    // again. Any failure, not just an empty queue, gives a closed socket.
    do
        fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    while (fd < 0 && errno == EINTR);
    return UnixSocket(fd < 0 ? -1 : fd);
}

std::optional<std::uint32_t> UnixSocket::peerUser() const {
    const auto credentials = peerCredentials(fd_);
    return credentials ? std::optional<std::uint32_t>(credentials->uid) : std::nullopt;
}

std::optional<std::int32_t> UnixSocket::peerProcess() const {
    const auto credentials = peerCredentials(fd_);
    return credentials ? std::optional<std::int32_t>(credentials->pid) : std::nullopt;
}

void UnixSocket::setSendTimeout(std::chrono::milliseconds timeout) const {
    timeval value{};
    value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    // The microseconds must stay below one million, hence the split: 1500 ms becomes 1 s and
    // 500000 us. A timeout of 0 means waiting without limit.
    value.tv_usec = static_cast<suseconds_t>(timeout.count() % 1000 * 1000);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value);
}

bool UnixSocket::sendAll(std::span<const std::uint8_t> bytes) const {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a vanished peer into an error; without it SIGPIPE would by default
        // end the process. The send timeout counts anew for each pass, so a slow peer can hold the
        // whole call longer. On false, part of the bytes may already be sent.
        const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        bytes = bytes.subspan(static_cast<std::size_t>(sent));
    }
    return true;
}

std::optional<std::size_t> UnixSocket::sendSome(std::span<const std::uint8_t> bytes) const {
    ssize_t sent;
    do
        sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    while (sent < 0 && errno == EINTR);
    if (sent >= 0)
        return static_cast<std::size_t>(sent);
    // A full buffer is not a failure: the caller keeps its bytes and tries again once the socket
    // is writable.
    if (errno == EAGAIN || errno == EWOULDBLOCK)
        return 0;
    return std::nullopt;
}

std::optional<std::size_t> UnixSocket::receive(std::span<std::uint8_t> into,
                                               bool& wouldBlock) const {
    return receiveWith(into, 0, wouldBlock);
}

std::optional<std::size_t> UnixSocket::receiveNow(std::span<std::uint8_t> into,
                                                  bool& wouldBlock) const {
    return receiveWith(into, MSG_DONTWAIT, wouldBlock);
}

// An empty result with wouldBlock false is a real error. Pass a non-empty span, because a read
// into no space also returns 0 and would look like the end of the stream.
std::optional<std::size_t> UnixSocket::receiveWith(std::span<std::uint8_t> into, int flags,
                                                   bool& wouldBlock) const {
    wouldBlock = false;
    ssize_t received;
    do
        received = ::recv(fd_, into.data(), into.size(), flags);
    while (received < 0 && errno == EINTR);
    if (received >= 0)
        return static_cast<std::size_t>(received);
    wouldBlock = errno == EAGAIN || errno == EWOULDBLOCK;
    return std::nullopt;
}

// The descriptor stays open until the object goes, so its number cannot be reused while another
// thread is still returning from a call on it.
void UnixSocket::shutdown() const {
    if (fd_ >= 0)
        ::shutdown(fd_, SHUT_RDWR);
}

} // namespace platform::posix
