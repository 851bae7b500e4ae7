#pragma once

#include <cstddef>
#include <cstdint>

#include "channels/channel_table.h"
#include "channels/tls_channel.h"
#include "platform/sockets.h"

namespace channels {

// Every receive finds at least this much room at the caller's store's end,
// and asks the socket for all the room there is, up to largest_receive,
// whatever the caller's limit: a large answer then takes few system calls.
inline constexpr std::size_t least_receive_room = 65536;
inline constexpr std::size_t largest_receive = std::size_t{1} << 20;

// The time-out that an open with a time-out of 0 stores: wait for ever, in
// practice.
inline constexpr std::uint32_t longest_timeout_ms = 0xFFFFFFFF;

// The socket library version that the open asks for and insists on.
inline constexpr std::uint16_t socket_version = 0x0002;

// The kind-specific state of a TCP connection. The record's handle is the
// socket; the state also owns the start of the socket library (WSAStartup)
// that the open made, and stops it at the close.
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

  // Bytes taken from the socket and not yet handed out. They lie right at
  // the end of the store that the receive which took them was given.
  std::uint32_t pending_count = 0;

  // The code of a send that failed on this connection, 0 while none has.
  // Its unsent bytes are lost, so anything sent after them would join the
  // request at a place the peer cannot tell: nothing more is sent.
  std::uint8_t send_failure = 0;

  // The TLS session over the connection, once open_tls_session has made
  // one; sends and receives then go through it.
  std::unique_ptr<TlsLayer> tls;

 private:
  platform::Sockets& sockets_;
  bool library_started_ = true;
};

// The code for the socket error `error`: 70 for an operation already in
// progress, 57 for anything else.
std::uint8_t map_socket_error(int error);

// The wait interval for a time-out of `timeout_ms` milliseconds.
platform::WaitInterval wait_interval(std::uint32_t timeout_ms);

}  // namespace channels
