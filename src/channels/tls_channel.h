#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/sockets.h"

namespace channels {

// A socket and the wait that each of its steps may take.
struct LinkSocket {
  platform::Sockets& sockets;
  platform::Socket socket;
  platform::WaitInterval interval;
};

// The TLS layer of a TCP channel, made by open_tls_session (tls_channel.cpp,
// built for https only). It moves the ciphertext with the same bounded waits
// and non-blocking sends as plain TCP, so TLS changes none of the channel's
// rules.
class TlsLayer {
 public:
  TlsLayer() = default;
  TlsLayer(const TlsLayer&) = delete;
  TlsLayer& operator=(const TlsLayer&) = delete;
  virtual ~TlsLayer() = default;

  // Encrypts `plaintext` and sends every byte of the result; the code of the
  // failure (a socket error, 24 for a socket that takes nothing within the
  // wait, 57 for a session that can carry no more), or 0.
  virtual std::uint8_t send(const LinkSocket& link_socket,
                            std::span<const std::uint8_t> plaintext) = 0;

  // Decrypts into `room` what the peer has sent, waiting only while nothing
  // has been gathered: `gathered` is how many bytes were put there. The code
  // of the failure (24, a socket error, 57 for a fatal alert, a bad record
  // or a connection that ended without close_notify), or 0; the bytes
  // gathered before a failure are kept.
  virtual std::uint8_t receive(const LinkSocket& link_socket, std::span<std::uint8_t> room,
                               std::size_t& gathered) = 0;
};

}  // namespace channels
