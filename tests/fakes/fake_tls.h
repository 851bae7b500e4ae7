#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tls.h"

namespace fakes {

// A TLS library without cryptography, for the channel's TLS paths. Its
// "records" are a type byte, a 16-bit length (high byte first) and that many
// bytes, in the clear:
//   'H'  the service's part of the handshake (the session answers it)
//   'D'  application data
//   'C'  close_notify
//   'A'  a fatal alert
// The client's handshake output is the text "hello" and, once done,
// "finished"; encrypted plaintext goes out as 'D' records.
class FakeTls final : public platform::Tls {
 public:
  // What the handshake ends in once the service's 'H' record has come.
  platform::TlsStep outcome = platform::TlsStep::done;
  // Whether start_client fails (as for want of memory).
  bool start_fails = false;
  // Whether encrypt fails.
  bool encrypt_fails = false;
  // What decrypt hands out at most per call, 0 for no bound of its own.
  std::size_t decrypt_limit = 0;

  // The host names that sessions were made for.
  std::vector<std::string> hosts;

  std::unique_ptr<platform::TlsSession> start_client(const char* host) override;
};

// One record of the fake's format.
std::string fake_record(char type, std::string_view bytes = {});

// The service's handshake record.
inline std::string fake_server_hello() {
  return fake_record('H');
}

}  // namespace fakes
