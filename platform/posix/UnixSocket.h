#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace platform::posix {

// One stream socket of the Unix domain, closed with the object. The emulated driver daemon
// listens on one; its clients connect to it.
class UnixSocket {
public:
    UnixSocket() = default;
    ~UnixSocket();
    UnixSocket(UnixSocket&& other) noexcept;
    UnixSocket& operator=(UnixSocket&& other) noexcept;
    UnixSocket(const UnixSocket&) = delete;
    UnixSocket& operator=(const UnixSocket&) = delete;

    // A blocking connection, made without waiting; closed when nobody listens at `path` or the
    // listener takes no more (`error` says why, and `errorNumber`, when given, has the errno).
    [[nodiscard]] static UnixSocket connectTo(const std::filesystem::path& path, std::string& error,
                                              int* errorNumber = nullptr);
    // A non-blocking listening socket bound at `path`, which must not exist. Closed on failure.
    [[nodiscard]] static UnixSocket listenAt(const std::filesystem::path& path, std::string& error);

    [[nodiscard]] bool isOpen() const { return fd_ >= 0; }
    [[nodiscard]] int fd() const { return fd_; }

    // Listening socket: the next waiting connection, as a non-blocking socket; closed when none
    // waits.
    [[nodiscard]] UnixSocket accept() const;
    // The user id of the process at the other end.
    [[nodiscard]] std::optional<std::uint32_t> peerUser() const;
    // The process id of the process that connected at the other end.
    [[nodiscard]] std::optional<std::int32_t> peerProcess() const;

    // A blocking send that has not moved for `timeout` fails.
    void setSendTimeout(std::chrono::milliseconds timeout) const;

    // Blocking: sends all of `bytes`; false when the peer is gone or the send timed out.
    bool sendAll(std::span<const std::uint8_t> bytes) const;
    // Sends what fits now: the bytes sent, 0 when none fit, nothing when the peer is gone.
    [[nodiscard]] std::optional<std::size_t> sendSome(std::span<const std::uint8_t> bytes) const;
    // The bytes received (0 at the end of the stream); nothing on an error. A non-blocking
    // socket with nothing to read reports `wouldBlock`.
    [[nodiscard]] std::optional<std::size_t> receive(std::span<std::uint8_t> into,
                                                     bool& wouldBlock) const;
    // The same without waiting, also on a blocking socket: another thread may have taken what
    // woke the caller.
    [[nodiscard]] std::optional<std::size_t> receiveNow(std::span<std::uint8_t> into,
                                                        bool& wouldBlock) const;

    // Ends both directions; a thread blocked on the socket returns.
    void shutdown() const;

private:
    explicit UnixSocket(int fd) : fd_(fd) {}
    void close();
    [[nodiscard]] std::optional<std::size_t> receiveWith(std::span<std::uint8_t> into, int flags,
                                                         bool& wouldBlock) const;

    int fd_ = -1;
};

} // namespace platform::posix
