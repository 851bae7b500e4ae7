// The TLS backend on POSIX: OpenSSL 3 on memory BIOs. The library never sees
// the socket; the channel hands it the peer's bytes and sends what it leaves
// pending.
//
// Trust: the system's store as OpenSSL finds it (SSL_CERT_FILE and
// SSL_CERT_DIR from the environment first, then the library's built-in
// paths). A program linked with another system's library has built-in paths
// that may not exist here: when the environment names no file and the
// built-in file cannot be read, the bundle is looked for where the common
// distributions keep it.

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <new>
#include <vector>

#include "platform/tls.h"

namespace platform {

namespace {

// Where the distributions keep their bundle of trusted certificates, in the
// order looked at: Debian, Ubuntu, Arch and Alpine; Fedora and RHEL (both
// places); openSUSE; Alpine's and Arch's second name.
constexpr std::array<const char*, 5> distribution_bundles = {
    "/etc/ssl/certs/ca-certificates.crt",
    "/etc/pki/tls/certs/ca-bundle.crt",
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
    "/etc/ssl/ca-bundle.pem",
    "/etc/ssl/cert.pem",
};

bool readable(const char* path) {
  return path != nullptr && ::access(path, R_OK) == 0;
}

bool is_set(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0';
}

// Loads the trust store into `context`: false when nothing could be set up.
bool load_trust_store(SSL_CTX* context) {
  if (SSL_CTX_set_default_verify_paths(context) != 1) return false;
  if (is_set(X509_get_default_cert_file_env()) || readable(X509_get_default_cert_file())) {
    return true;
  }
  for (const char* bundle : distribution_bundles) {
    if (readable(bundle)) return SSL_CTX_load_verify_locations(context, bundle, nullptr) == 1;
  }
  // No bundle anywhere: every certificate then fails to verify, which is
  // the answer the user gets.
  return true;
}

// An IP address literal gets no server name (SNI carries host names only),
// but its certificate must still name it.
bool is_address(const char* host) {
  std::array<unsigned char, 16> address{};
  return ::inet_pton(AF_INET, host, address.data()) == 1 ||
         ::inet_pton(AF_INET6, host, address.data()) == 1;
}

struct SslDelete {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};
struct ContextDelete {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};

class OpenSslSession final : public TlsSession {
 public:
  // Takes `ssl`, whose BIOs are `from_peer` and `to_peer`.
  OpenSslSession(std::unique_ptr<SSL, SslDelete> ssl, BIO* from_peer, BIO* to_peer)
      : ssl_(std::move(ssl)), from_peer_(from_peer), to_peer_(to_peer) {}

  TlsStep handshake() override {
    const int result = SSL_connect(ssl_.get());
    const bool drained = drain_output();
    if (result == 1) return drained ? TlsStep::done : TlsStep::failed;
    const int error = SSL_get_error(ssl_.get(), result);
    ERR_clear_error();
    if (error == SSL_ERROR_WANT_READ && drained) return TlsStep::needs_peer_bytes;
    if (SSL_get_verify_result(ssl_.get()) != X509_V_OK) return TlsStep::not_verified;
    return TlsStep::failed;
  }

  bool take_peer_bytes(std::span<const std::uint8_t> bytes) override {
    if (bytes.empty()) return true;
    std::size_t written = 0;
    return BIO_write_ex(from_peer_, bytes.data(), bytes.size(), &written) == 1 &&
           written == bytes.size();
  }

  std::span<const std::uint8_t> pending_output() override {
    return std::span<const std::uint8_t>(output_).subspan(output_start_);
  }

  void drop_output(std::size_t count) override {
    output_start_ += std::min(count, output_.size() - output_start_);
    if (output_start_ == output_.size()) {
      output_.clear();
      output_start_ = 0;
    }
  }

  bool encrypt(std::span<const std::uint8_t> plaintext) override {
    if (plaintext.empty()) return true;
    std::size_t written = 0;
    const int result = SSL_write_ex(ssl_.get(), plaintext.data(), plaintext.size(), &written);
    ERR_clear_error();
    return drain_output() && result == 1 && written == plaintext.size();
  }

  TlsRead decrypt(std::span<std::uint8_t> buffer, std::size_t& count) override {
    count = 0;
    const int result = SSL_read_ex(ssl_.get(), buffer.data(), buffer.size(), &count);
    const bool drained = drain_output();
    if (result == 1) return drained ? TlsRead::data : TlsRead::failed;
    count = 0;
    const int error = SSL_get_error(ssl_.get(), result);
    ERR_clear_error();
    if (!drained) return TlsRead::failed;
    if (error == SSL_ERROR_WANT_READ) return TlsRead::needs_peer_bytes;
    if (error == SSL_ERROR_ZERO_RETURN) return TlsRead::closed;
    return TlsRead::failed;
  }

 private:
  // Moves what the library wrote for the peer to the pending output; false
  // when there is no memory for it.
  bool drain_output() {
    std::array<std::uint8_t, 16384> block{};
    for (;;) {
      std::size_t read = 0;
      if (BIO_read_ex(to_peer_, block.data(), block.size(), &read) != 1 || read == 0) return true;
      try {
        output_.insert(output_.end(), block.begin(), block.begin() + read);
      } catch (const std::bad_alloc&) {
        return false;
      }
    }
  }

  std::unique_ptr<SSL, SslDelete> ssl_;
  BIO* from_peer_;  // owned by ssl_
  BIO* to_peer_;    // owned by ssl_
  std::vector<std::uint8_t> output_;
  std::size_t output_start_ = 0;
};

class OpenSslTls final : public Tls {
 public:
  std::unique_ptr<TlsSession> start_client(const char* host) override {
    if (!context_ && !make_context()) return nullptr;
    std::unique_ptr<SSL, SslDelete> ssl(SSL_new(context_.get()));
    if (!ssl) return nullptr;
    BIO* from_peer = BIO_new(BIO_s_mem());
    BIO* to_peer = BIO_new(BIO_s_mem());
    if (from_peer == nullptr || to_peer == nullptr) {
      BIO_free(from_peer);
      BIO_free(to_peer);
      return nullptr;
    }
    // An empty buffer means "more to come", never the end of the stream:
    // the channel alone sees the connection end.
    BIO_set_mem_eof_return(from_peer, -1);
    BIO_set_mem_eof_return(to_peer, -1);
    SSL_set_bio(ssl.get(), from_peer, to_peer);
    SSL_set_connect_state(ssl.get());
    // The name that the certificate must carry, checked by the library
    // (an address literal is checked as an address).
    if (SSL_set1_host(ssl.get(), host) != 1) return nullptr;
    if (!is_address(host) && SSL_set_tlsext_host_name(ssl.get(), host) != 1) return nullptr;
    try {
      return std::make_unique<OpenSslSession>(std::move(ssl), from_peer, to_peer);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }

 private:
  bool make_context() {
    std::unique_ptr<SSL_CTX, ContextDelete> context(SSL_CTX_new(TLS_client_method()));
    if (!context) return false;
    if (SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION) != 1) return false;
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    if (!load_trust_store(context.get())) return false;
    ERR_clear_error();
    context_ = std::move(context);
    return true;
  }

  std::unique_ptr<SSL_CTX, ContextDelete> context_;
};

}  // namespace

Tls& system_tls() {
  static OpenSslTls tls;
  return tls;
}

}  // namespace platform
