// The wire between the plugin and its clients: the names of the two pipes and the frame a snapshot
// travels in on the state pipe. Constants and pure functions only, no I/O; any thread. The plugin, the
// overlay, mumble-sim, the tests, the benchmarks and the fuzz targets all spell the protocol from here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace veskar::wire {

enum class Pipe { state, command };

// On Windows a message-type named pipe "\\.\pipe\<name>"; on POSIX a SOCK_SEQPACKET socket file of that
// name in the per-user runtime folder.
inline constexpr std::string_view STATE_PIPE_NAME = "VeskarState";
inline constexpr std::string_view COMMAND_PIPE_NAME = "VeskarCmd";

constexpr std::string_view pipe_name(Pipe pipe) {
  return pipe == Pipe::state ? STATE_PIPE_NAME : COMMAND_PIPE_NAME;
}

// The Windows path of a pipe, in the wide form the W functions take and as UTF-8 for messages.
constexpr const wchar_t *windows_pipe_path_w(Pipe pipe) {
  return pipe == Pipe::state ? L"\\\\.\\pipe\\VeskarState" : L"\\\\.\\pipe\\VeskarCmd";
}
constexpr std::string_view windows_pipe_path(Pipe pipe) {
  return pipe == Pipe::state ? "\\\\.\\pipe\\VeskarState" : "\\\\.\\pipe\\VeskarCmd";
}

// A snapshot frame is two messages: the text's length as unsigned 32-bit little-endian, then the text.
inline constexpr std::size_t LENGTH_BYTES = 4;
// The largest text a client accepts: a server of a thousand people needs well over 64 KiB.
inline constexpr std::uint32_t MAX_SNAPSHOT_BYTES = 16u * 1024u * 1024u;

constexpr std::array<std::uint8_t, LENGTH_BYTES> encode_length(std::uint32_t n) {
  return {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n >> 16),
          static_cast<std::uint8_t>(n >> 24)};
}

// The length that the frame's first LENGTH_BYTES bytes announce.
constexpr std::uint32_t decode_length(const unsigned char *bytes) {
  return std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16 |
         std::uint32_t(bytes[3]) << 24;
}

}  // namespace veskar::wire
