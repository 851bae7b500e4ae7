#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "channels/channel_table.h"
#include "platform/sockets.h"

namespace channels {

// Every receive asks the socket for this much, whatever the caller's limit.
inline constexpr std::size_t receive_buffer_size = 65536;

// The time-out that an open with a time-out of 0 stores: wait for ever, in
// practice.
inline constexpr std::uint32_t longest_timeout_ms = 0xFFFFFFFF;

// The socket library version that the open asks for and insists on.
inline constexpr std::uint16_t socket_version = 0x0002;

// The kind-specific state of a TCP connection. The record's handle is the
// socket; the state also holds the socket library open for the channel.
class TcpState final : public KindState {
 public:
  explicit TcpState(platform::Sockets& sockets);

  // Closes the socket, then stops the socket library; neither can fail in a
  // way that the close reports.
  std::uint8_t release(ChannelRecord& record) override;
  void discard(ChannelRecord& record) noexcept override;

  std::uint16_t remote_port = 0;     // network byte order
  std::uint32_t remote_address = 0;  // network byte order
  std::uint32_t timeout_ms = 0;

  // Bytes taken from the socket and not yet handed out lie at
  // receive_buffer[pending_offset .. pending_offset + pending_count).
  // Serving them from an offset spares moving the rest at every call.
  std::uint32_t pending_offset = 0;
  std::uint32_t pending_count = 0;
  std::unique_ptr<std::uint8_t[]> receive_buffer;

  // Set when the pending bytes lie in a caller's store instead, right at its
  // end: receives given a store put the bytes there.
  ChunkStore* pending_store = nullptr;

  // Where a chunk whose bytes come from two receives is put together, since
  // the second receive overwrites the first one's bytes. Made at the
  // caller's limit the first time a call may need it, and kept.
  std::unique_ptr<std::uint8_t[]> join_buffer;
  std::size_t join_capacity = 0;

 private:
  platform::Sockets& sockets_;
  bool holds_library_ = true;
};

// The code for the socket error `error`: 70 for an operation already in
// progress, 57 for anything else.
std::uint8_t map_socket_error(int error);

// The wait interval for a time-out of `timeout_ms` milliseconds.
platform::WaitInterval wait_interval(std::uint32_t timeout_ms);

}  // namespace channels
