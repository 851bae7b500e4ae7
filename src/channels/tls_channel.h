#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/sockets.h"
#include "platform/tls.h"

namespace channels {

// The TLS layer of a TCP channel: the session and the socket's side of it.
// The channel moves the ciphertext with the same bounded waits and
// non-blocking sends as plain TCP, so TLS changes none of its rules.
struct TlsLink {
  std::unique_ptr<platform::TlsSession> session;
  // Where the socket's bytes land before the session takes them.
  std::vector<std::uint8_t> from_socket;
  // The peer ended the session cleanly (close_notify): the answer is whole.
  bool closed = false;
};

// A socket and the wait that each of its steps may take.
struct LinkSocket {
  platform::Sockets& sockets;
  platform::Socket socket;
  platform::WaitInterval interval;
};

// Encrypts `plaintext` and sends every byte of the result; the code of the
// failure (a socket error, 24 for a socket that takes nothing within the
// wait, 57 for a session that can carry no more), or 0.
std::uint8_t send_through_tls(const LinkSocket& link_socket, TlsLink& link,
                              std::span<const std::uint8_t> plaintext);

// Decrypts into `room` what the peer has sent, waiting only while nothing
// has been gathered: `gathered` is how many bytes were put there. The code of
// the failure (24, a socket error, 57 for a fatal alert, a bad record or a
// connection that ended without close_notify), or 0; the bytes gathered
// before a failure are kept.
std::uint8_t receive_through_tls(const LinkSocket& link_socket, TlsLink& link,
                                 std::span<std::uint8_t> room, std::size_t& gathered);

}  // namespace channels
