#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace driver::wire {

// The hard limits of the wire. A frame or field over them is malformed, whoever sent it.
constexpr std::size_t kFrameHeaderSize = 4;
constexpr std::size_t kMaxFrameSize = 64 * 1024; // body bytes, the type included
constexpr std::size_t kMaxText = 255;
constexpr std::size_t kMaxData = 4096;
constexpr std::size_t kMaxMessageWords = 64;

// The first bytes a client sends, and the protocol's version.
constexpr std::uint32_t kMagic = 0x37374B52; // "RK77" on the wire
constexpr std::uint16_t kProtocolVersion = 2;

// The name of the folder where the daemon that plays the driver listens, for
// platform::posix::SocketDirectory::standard.
constexpr std::string_view kDaemonFolderName = "rk7700-emu";

} // namespace driver::wire
