#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace platform {

// TLS client sessions that run on memory buffers only. A session never
// touches a socket: the channel moves the ciphertext between it and the
// socket with its own bounded waits and non-blocking sends, so that TLS keeps
// every rule of the plain TCP channel. The backend is chosen when the program
// is built for https: posix/posix_tls.cpp (OpenSSL) or win32/win32_tls.cpp
// (Schannel); an http build compiles neither.
//
// The session checks the peer's certificate chain against the system's trust
// store and the host name it was made for, always; there is no way to turn
// the check off.

// How far the handshake has come.
enum class TlsStep : std::uint8_t {
  done,              // data may flow
  needs_peer_bytes,  // send the pending output, then take more bytes from the peer
  failed,            // the peer broke off or sent what TLS refuses (an alert, a bad record)
  not_verified,      // the certificate chain or the host name did not verify
};

// What one decrypt gave.
enum class TlsRead : std::uint8_t {
  data,              // `count` bytes of plaintext, at least one
  needs_peer_bytes,  // no whole record yet: take more bytes from the peer
  closed,            // the peer ended the session cleanly (close_notify)
  failed,            // a fatal alert or a record that does not decrypt
};

class TlsSession {
 public:
  TlsSession() = default;
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;
  virtual ~TlsSession() = default;

  // Advances the handshake as far as the bytes taken so far allow. Each step
  // may leave output pending, to be sent before the peer can answer it.
  [[nodiscard]] virtual TlsStep handshake() = 0;

  // Ciphertext as the socket delivered it; the session keeps all of it. False
  // when there is no memory for it.
  [[nodiscard]] virtual bool take_peer_bytes(std::span<const std::uint8_t> bytes) = 0;

  // Ciphertext waiting to be sent, oldest first; empty when there is none.
  // It stays valid until the next call on the session.
  [[nodiscard]] virtual std::span<const std::uint8_t> pending_output() = 0;
  // The first `count` bytes of the pending output have gone to the socket.
  virtual void drop_output(std::size_t count) = 0;

  // Turns plaintext into records at the end of the pending output, all of it
  // or none. False when the session can carry no more (no memory, or it has
  // failed).
  [[nodiscard]] virtual bool encrypt(std::span<const std::uint8_t> plaintext) = 0;

  // Plaintext from the bytes taken so far, at most `buffer.size()` bytes
  // (never 0) into `buffer`; `count` is how many for TlsRead::data, 0
  // otherwise. Reading may leave output pending (an answer to a key update).
  [[nodiscard]] virtual TlsRead decrypt(std::span<std::uint8_t> buffer, std::size_t& count) = 0;
};

// The TLS library of this build.
class Tls {
 public:
  virtual ~Tls() = default;

  // A client session for `host`, zero-terminated: sent as the server name
  // (SNI) and the name that the certificate must carry. Null when the library
  // cannot make one (no memory).
  [[nodiscard]] virtual std::unique_ptr<TlsSession> start_client(const char* host) = 0;
};

// The backend's library, made at the first call. Defined only by the TLS
// source of an https build.
Tls& system_tls();

}  // namespace platform
