/*
 * A session works on in-memory buffers alone: what take_peer_bytes brings gathers in input_ until
 * take_record finds a whole record, and what handshake and encrypt produce gathers in output_
 * until the caller drops it. Sessions read their settings through a reference to the FakeTls at
 * each call, so a test can change them midway, and the FakeTls must outlive its sessions.
 */
#include "fakes/fake_tls.h"

#include <algorithm>
#include <cstring>

namespace fakes {

namespace {

using platform::TlsRead;
using platform::TlsStep;

class FakeTlsSession final : public platform::TlsSession {
 public:
  explicit FakeTlsSession(FakeTls& tls) : tls_(tls) {}

  TlsStep handshake() override {
    if (!hello_sent_) {
      hello_sent_ = true;
      output_ += "hello";
    }
    if (input_.empty()) return TlsStep::needs_peer_bytes;
    char type = 0;
    std::string bytes;
    if (!take_record(type, bytes)) return TlsStep::needs_peer_bytes;
    if (type != 'H') return TlsStep::failed;
    // This output comes with the very call that returns done, so the caller still has output to
    // send after the handshake ends.
    if (tls_.outcome == TlsStep::done) output_ += "finished";
    return tls_.outcome;
  }

  bool take_peer_bytes(std::span<const std::uint8_t> bytes) override {
    input_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return true;
  }

  // The view points into output_, so it holds only until the next call that adds or drops output.
  std::span<const std::uint8_t> pending_output() override {
    return {reinterpret_cast<const std::uint8_t*>(output_.data()), output_.size()};
  }

  void drop_output(std::size_t count) override { output_.erase(0, count); }

  bool encrypt(std::span<const std::uint8_t> plaintext) override {
    if (tls_.encrypt_fails) return false;
    if (plaintext.empty()) return true;
    output_ += fake_record(
        'D', std::string_view(reinterpret_cast<const char*>(plaintext.data()), plaintext.size()));
    return true;
  }

  // Hands out what is left of the last record before it takes another, and passes over empty 'D'
  // records. With a decrypt_limit of 2 and a large enough buffer, a 5-byte record comes as 2, 2
  // and 1 bytes.
  TlsRead decrypt(std::span<std::uint8_t> buffer, std::size_t& count) override {
    count = 0;
    while (plain_.empty()) {
      char type = 0;
      std::string bytes;
      if (!take_record(type, bytes)) return TlsRead::needs_peer_bytes;
      if (type == 'C') return TlsRead::closed;
      if (type != 'D') return TlsRead::failed;
      plain_ = std::move(bytes);
    }
    std::size_t size = std::min(buffer.size(), plain_.size());
    if (tls_.decrypt_limit != 0) size = std::min(size, tls_.decrypt_limit);
    std::memcpy(buffer.data(), plain_.data(), size);
    plain_.erase(0, size);
    count = size;
    return TlsRead::data;
  }

 private:
  // Takes the first whole record from the input; false while there is none.
  bool take_record(char& type, std::string& bytes) {
    if (input_.size() < 3) return false;
    // Without the casts, a length byte from 0x80 up would be negative where char is signed.
    const std::size_t length =
        (static_cast<unsigned char>(input_[1]) << 8) | static_cast<unsigned char>(input_[2]);
    // An incomplete record stays in input_ untouched, so a later call can try again.
    if (input_.size() < 3 + length) return false;
    type = input_[0];
    bytes = input_.substr(3, length);
    input_.erase(0, 3 + length);
    return true;
  }

  FakeTls& tls_;
  bool hello_sent_ = false;
  std::string input_;
  std::string output_;
  std::string plain_;
};

}  // namespace

std::unique_ptr<platform::TlsSession> FakeTls::start_client(const char* host) {
  hosts.emplace_back(host);
  if (start_fails) return nullptr;
  return std::make_unique<FakeTlsSession>(*this);
}

// The length field holds 65,535 at most; 300 bytes give 0x01 0x2C.
std::string fake_record(char type, std::string_view bytes) {
  std::string record(1, type);
  record += static_cast<char>((bytes.size() >> 8) & 0xFF);
  record += static_cast<char>(bytes.size() & 0xFF);
  record += bytes;
  return record;
}

}  // namespace fakes
