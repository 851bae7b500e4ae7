// TLS client sessions with Schannel (SSPI) on memory buffers.
//
// The handshake runs with manual certificate validation, and the session
// checks the chain itself once it is done: CertGetCertificateChain against
// the system store, CertVerifyCertificateChainPolicy with the SSL policy and
// the host name, and a refusal of any chain whose trust status carries an
// error bit. The last is not redundant: Wine's Schannel validates nothing on
// its own, and Wine's SSL policy passes a chain that stops at an unknown
// issuer (CERT_TRUST_IS_PARTIAL_CHAIN), so only the status bits make Wine
// refuse what Windows refuses.
//
// Revocation is not checked, as OpenSSL does not check it by default on the
// other platforms: a check that cannot reach its list would set an error bit
// and refuse every service behind a network that blocks it.

#include "platform/tls.h"

#define SECURITY_WIN32
#include "platform/win32/win32_api.h"
// clang-format off
#include <security.h>
// SCH_CREDENTIALS and TLS_PARAMETERS are declared only with this, and need
// UNICODE_STRING from subauth.h.
#define SCHANNEL_USE_BLACKLISTS 1
#include <subauth.h>
#include <schannel.h>
#include <wincrypt.h>
// clang-format on

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace platform {

namespace {

// A TLS record starts with its content type; 21 is an alert.
constexpr std::uint8_t record_type_alert = 21;

constexpr DWORD context_requests = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                                   ISC_REQ_CONFIDENTIALITY | ISC_REQ_ALLOCATE_MEMORY |
                                   ISC_REQ_STREAM | ISC_REQ_MANUAL_CRED_VALIDATION;

// The library never validates on its own, and never offers a client
// certificate of the user's.
constexpr DWORD credential_flags =
    SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;

constexpr DWORD wanted_protocols = SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT;

// Runs `call`, which fails by returning `failure`; running out of memory on
// the way is a failure of the call as a whole, never an exception at the
// caller.
template <typename Result, typename Call>
Result without_exceptions(Result failure, Call call) {
  try {
    return call();
  } catch (const std::bad_alloc&) {
    return failure;
  }
}

// An SSPI handle pair, released once. The calls take and update it through a
// pointer, so it is kept as the structure itself rather than as a value.
template <typename Handle, SECURITY_STATUS (*release)(Handle*)>
class SecurityHandle {
 public:
  SecurityHandle() = default;
  SecurityHandle(const SecurityHandle&) = delete;
  SecurityHandle& operator=(const SecurityHandle&) = delete;
  ~SecurityHandle() {
    if (held_) release(&handle_);
  }

  Handle* get() { return held_ ? &handle_ : nullptr; }
  // Where a call that makes the handle writes it; held from then on.
  Handle* make() {
    held_ = true;
    return &handle_;
  }
  void forget() { held_ = false; }

 private:
  Handle handle_{};
  bool held_ = false;
};

SECURITY_STATUS free_credentials(CredHandle* handle) {
  return FreeCredentialsHandle(handle);
}
SECURITY_STATUS delete_context(CtxtHandle* handle) {
  return DeleteSecurityContext(handle);
}
using Credentials = SecurityHandle<CredHandle, free_credentials>;
using Context = SecurityHandle<CtxtHandle, delete_context>;

struct CertificateTraits {
  static PCCERT_CONTEXT invalid() { return nullptr; }
  static bool valid(PCCERT_CONTEXT certificate) { return certificate != nullptr; }
  static void close(PCCERT_CONTEXT certificate) { CertFreeCertificateContext(certificate); }
};
using UniqueCertificate = UniqueResource<CertificateTraits>;

struct ChainTraits {
  static PCCERT_CHAIN_CONTEXT invalid() { return nullptr; }
  static bool valid(PCCERT_CHAIN_CONTEXT chain) { return chain != nullptr; }
  static void close(PCCERT_CHAIN_CONTEXT chain) { CertFreeCertificateChain(chain); }
};
using UniqueChain = UniqueResource<ChainTraits>;

// A token that the library allocated (ISC_REQ_ALLOCATE_MEMORY).
struct ContextBufferTraits {
  static void* invalid() { return nullptr; }
  static bool valid(void* buffer) { return buffer != nullptr; }
  static void close(void* buffer) { FreeContextBuffer(buffer); }
};
using UniqueContextBuffer = UniqueResource<ContextBufferTraits>;

// Client credentials for TLS 1.2 and 1.3. SCH_CREDENTIALS is what Windows 10
// (1809) and later take, and what TLS 1.3 needs; older systems refuse it and
// get the older form, which names the protocols to enable rather than those
// to disable, and TLS 1.2 alone.
bool acquire_credentials(Credentials& credentials) {
  TimeStamp expiry{};
  TLS_PARAMETERS parameters{};
  parameters.grbitDisabledProtocols = ~wanted_protocols;
  SCH_CREDENTIALS current{};
  current.dwVersion = SCH_CREDENTIALS_VERSION;
  current.dwFlags = credential_flags;
  current.cTlsParameters = 1;
  current.pTlsParameters = &parameters;
  auto* package = const_cast<SEC_WCHAR*>(UNISP_NAME_W);
  if (AcquireCredentialsHandleW(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr, &current, nullptr,
                                nullptr, credentials.make(), &expiry) == SEC_E_OK) {
    return true;
  }
  SCHANNEL_CRED older{};
  older.dwVersion = SCHANNEL_CRED_VERSION;
  older.dwFlags = credential_flags;
  older.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
  if (AcquireCredentialsHandleW(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr, &older, nullptr,
                                nullptr, credentials.make(), &expiry) == SEC_E_OK) {
    return true;
  }
  credentials.forget();
  return false;
}

// The host name as Windows takes it. A name that is not UTF-8 turns into one
// that no certificate carries, so it fails the check rather than the build.
std::wstring wide_host(const char* host) {
  const int length = static_cast<int>(std::strlen(host));
  if (length == 0) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, host, length, nullptr, 0);
  if (size <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, host, length, wide.data(), size);
  return wide;
}

// The peer's chain, built against the system store with the certificates
// that the peer sent, for server authentication, and its check by the SSL
// policy for `host`. Any error in the chain's trust status refuses it, the
// partial chain that Wine's policy lets through included.
bool peer_verified(CtxtHandle* context, const std::wstring& host) {
  PCCERT_CONTEXT peer = nullptr;
  if (QueryContextAttributesW(context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &peer) != SEC_E_OK ||
      peer == nullptr) {
    return false;
  }
  const UniqueCertificate certificate(peer);

  char server_authentication[] = szOID_PKIX_KP_SERVER_AUTH;
  LPSTR usages[] = {server_authentication};
  CERT_CHAIN_PARA chain_parameters{};
  chain_parameters.cbSize = sizeof chain_parameters;
  chain_parameters.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  chain_parameters.RequestedUsage.Usage.cUsageIdentifier = 1;
  chain_parameters.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
  PCCERT_CHAIN_CONTEXT built = nullptr;
  if (!CertGetCertificateChain(nullptr, peer, nullptr, peer->hCertStore, &chain_parameters, 0,
                               nullptr, &built) ||
      built == nullptr) {
    return false;
  }
  const UniqueChain chain(built);
  // Every error bit refuses the chain; CERT_TRUST_IS_PARTIAL_CHAIN among
  // them is the one that Wine's policy below would pass.
  if (chain.get()->TrustStatus.dwErrorStatus != CERT_TRUST_NO_ERROR) return false;

  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.fdwChecks = 0;
  ssl.pwszServerName = const_cast<wchar_t*>(host.c_str());
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &status)) {
    return false;
  }
  return status.dwError == 0;
}

class SchannelSession final : public TlsSession {
 public:
  explicit SchannelSession(std::wstring host) : host_(std::move(host)) {}

  TlsStep handshake() override {
    const TlsStep step =
        without_exceptions(TlsStep::failed, [this] { return advance_handshake(); });
    if (step == TlsStep::failed) state_ = State::failed;
    return step;
  }

  bool take_peer_bytes(std::span<const std::uint8_t> bytes) override {
    return without_exceptions(false, [&] {
      // Records already taken leave the front first, so the buffer holds
      // only what is still to be read and grows by at most one delivery.
      incoming_.erase(incoming_.begin(), incoming_.begin() + static_cast<std::ptrdiff_t>(read_));
      read_ = 0;
      incoming_.insert(incoming_.end(), bytes.begin(), bytes.end());
      return true;
    });
  }

  std::span<const std::uint8_t> pending_output() override {
    return std::span<const std::uint8_t>(outgoing_).subspan(sent_);
  }

  void drop_output(std::size_t count) override {
    sent_ += std::min(count, outgoing_.size() - sent_);
    if (sent_ == outgoing_.size()) {
      outgoing_.clear();
      sent_ = 0;
    }
  }

  bool encrypt(std::span<const std::uint8_t> plaintext) override {
    if (state_ != State::open) return false;
    const std::size_t before = outgoing_.size();
    const bool sealed = without_exceptions(false, [&] { return seal(plaintext); });
    if (!sealed) outgoing_.resize(before);
    return sealed;
  }

  TlsRead decrypt(std::span<std::uint8_t> buffer, std::size_t& count) override {
    count = 0;
    const TlsRead read =
        without_exceptions(TlsRead::failed, [&] { return open_records(buffer, count); });
    if (read == TlsRead::failed) state_ = State::failed;
    return read;
  }

 private:
  enum class State : std::uint8_t { starting, handshaking, open, renegotiating, closed, failed };

  TlsStep fail_handshake() {
    state_ = State::failed;
    return TlsStep::failed;
  }

  std::span<std::uint8_t> unread() { return std::span<std::uint8_t>(incoming_).subspan(read_); }

  void append_output(const void* bytes, std::size_t count) {
    const auto* first = static_cast<const std::uint8_t*>(bytes);
    outgoing_.insert(outgoing_.end(), first, first + count);
  }

  // One call of InitializeSecurityContext: the first (with no context and no
  // input) or the next with the unread bytes. Its token joins the pending
  // output; the bytes it took leave the input, and those that it left
  // (SECBUFFER_EXTRA) stay, at the input's end.
  SECURITY_STATUS initialize(bool first) {
    const std::span<std::uint8_t> input = unread();
    SecBuffer in_buffers[2] = {
        {static_cast<ULONG>(input.size()), SECBUFFER_TOKEN, input.data()},
        {0, SECBUFFER_EMPTY, nullptr},
    };
    SecBufferDesc in_description{SECBUFFER_VERSION, 2, in_buffers};
    SecBuffer out_buffers[1] = {{0, SECBUFFER_TOKEN, nullptr}};
    SecBufferDesc out_description{SECBUFFER_VERSION, 1, out_buffers};
    ULONG granted = 0;
    TimeStamp expiry{};
    // The first call makes the context, the later ones carry it on.
    CtxtHandle* context = first ? nullptr : context_.get();
    CtxtHandle* made = first ? context_.make() : context_.get();
    const SECURITY_STATUS status = InitializeSecurityContextW(
        credentials_.get(), context, const_cast<SEC_WCHAR*>(host_.c_str()), requests_, 0, 0,
        first ? nullptr : &in_description, 0, made, &out_description, &granted, &expiry);
    if (first && status != SEC_I_CONTINUE_NEEDED && status != SEC_E_OK) context_.forget();
    const UniqueContextBuffer token(out_buffers[0].pvBuffer);
    if (status == SEC_I_CONTINUE_NEEDED || status == SEC_E_OK) {
      if (token.valid()) append_output(token.get(), out_buffers[0].cbBuffer);
      if (!first) {
        const std::size_t left =
            in_buffers[1].BufferType == SECBUFFER_EXTRA ? in_buffers[1].cbBuffer : 0;
        read_ += input.size() - std::min<std::size_t>(left, input.size());
      }
    }
    return status;
  }

  TlsStep advance_handshake() {
    switch (state_) {
      case State::starting: {
        if (host_.empty() || !acquire_credentials(credentials_)) return fail_handshake();
        const SECURITY_STATUS status = initialize(true);
        if (status != SEC_I_CONTINUE_NEEDED) return fail_handshake();
        state_ = State::handshaking;
        return TlsStep::needs_peer_bytes;
      }
      case State::handshaking:
        break;
      case State::open:
      case State::closed:
        return TlsStep::done;
      case State::renegotiating:
      case State::failed:
        return TlsStep::failed;
    }
    const TlsStep step = exchange_tokens();
    if (step == TlsStep::done) {
      if (!peer_verified(context_.get(), host_)) {
        state_ = State::failed;
        return TlsStep::not_verified;
      }
      if (QueryContextAttributesW(context_.get(), SECPKG_ATTR_STREAM_SIZES, &sizes_) != SEC_E_OK) {
        return fail_handshake();
      }
      state_ = State::open;
    }
    return step;
  }

  // Feeds the unread bytes to the library until it is done, needs more, or
  // refuses. Used by the handshake and by a renegotiation in mid-session.
  TlsStep exchange_tokens() {
    bool retried_without_certificate = false;
    while (!unread().empty()) {
      const SECURITY_STATUS status = initialize(false);
      if (status == SEC_E_OK) return TlsStep::done;
      if (status == SEC_I_CONTINUE_NEEDED) continue;
      if (status == SEC_E_INCOMPLETE_MESSAGE) return TlsStep::needs_peer_bytes;
      if (status == SEC_I_INCOMPLETE_CREDENTIALS && !retried_without_certificate) {
        // The server asks for a client certificate: go on without one.
        requests_ |= ISC_REQ_USE_SUPPLIED_CREDS;
        retried_without_certificate = true;
        continue;
      }
      return fail_handshake();
    }
    return TlsStep::needs_peer_bytes;
  }

  bool seal(std::span<const std::uint8_t> plaintext) {
    const std::size_t largest = sizes_.cbMaximumMessage;
    if (largest == 0) return false;
    std::size_t offset = 0;
    // Nothing makes no record: an empty one would tell the peer nothing.
    while (offset < plaintext.size()) {
      const std::size_t part = std::min(largest, plaintext.size() - offset);
      const std::size_t start = outgoing_.size();
      outgoing_.resize(start + sizes_.cbHeader + part + sizes_.cbTrailer);
      std::uint8_t* header = outgoing_.data() + start;
      std::uint8_t* data = header + sizes_.cbHeader;
      std::memcpy(data, plaintext.data() + offset, part);
      SecBuffer buffers[4] = {
          {sizes_.cbHeader, SECBUFFER_STREAM_HEADER, header},
          {static_cast<ULONG>(part), SECBUFFER_DATA, data},
          {sizes_.cbTrailer, SECBUFFER_STREAM_TRAILER, data + part},
          {0, SECBUFFER_EMPTY, nullptr},
      };
      SecBufferDesc description{SECBUFFER_VERSION, 4, buffers};
      if (EncryptMessage(context_.get(), 0, &description, 0) != SEC_E_OK) {
        state_ = State::failed;
        return false;
      }
      // The trailer may be shorter than the largest one.
      outgoing_.resize(start + buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer);
      offset += part;
    }
    return true;
  }

  // Hands out plaintext left over from a record larger than the caller's
  // buffer.
  std::size_t hand_out_kept(std::span<std::uint8_t> buffer) {
    const std::size_t count = std::min(buffer.size(), kept_.size() - kept_read_);
    std::memcpy(buffer.data(), kept_.data() + kept_read_, count);
    kept_read_ += count;
    if (kept_read_ == kept_.size()) {
      kept_.clear();
      kept_read_ = 0;
    }
    return count;
  }

  TlsRead open_records(std::span<std::uint8_t> buffer, std::size_t& count) {
    if (buffer.empty()) return TlsRead::failed;
    if (kept_read_ < kept_.size()) {
      count = hand_out_kept(buffer);
      return TlsRead::data;
    }
    for (;;) {
      switch (state_) {
        case State::open:
          break;
        case State::closed:
          return TlsRead::closed;
        case State::renegotiating: {
          const TlsStep step = exchange_tokens();
          if (step == TlsStep::needs_peer_bytes) return TlsRead::needs_peer_bytes;
          if (step != TlsStep::done) return TlsRead::failed;
          // The peer may have shown another certificate in the new handshake.
          if (!peer_verified(context_.get(), host_)) {
            state_ = State::failed;
            return TlsRead::failed;
          }
          state_ = State::open;
          break;
        }
        case State::starting:
        case State::handshaking:
        case State::failed:
          return TlsRead::failed;
      }
      const std::span<std::uint8_t> input = unread();
      if (input.empty()) return TlsRead::needs_peer_bytes;
      const std::uint8_t record_type = input[0];
      SecBuffer buffers[4] = {
          {static_cast<ULONG>(input.size()), SECBUFFER_DATA, input.data()},
          {0, SECBUFFER_EMPTY, nullptr},
          {0, SECBUFFER_EMPTY, nullptr},
          {0, SECBUFFER_EMPTY, nullptr},
      };
      SecBufferDesc description{SECBUFFER_VERSION, 4, buffers};
      const SECURITY_STATUS status = DecryptMessage(context_.get(), &description, 0, nullptr);
      if (status == SEC_E_INCOMPLETE_MESSAGE) return TlsRead::needs_peer_bytes;
      if (status == SEC_I_CONTEXT_EXPIRED) {
        state_ = State::closed;
        return TlsRead::closed;
      }
      if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE) {
        state_ = State::failed;
        return TlsRead::failed;
      }
      const SecBuffer* data = nullptr;
      std::size_t left = 0;
      for (const SecBuffer& piece : buffers) {
        if (piece.BufferType == SECBUFFER_DATA && data == nullptr) data = &piece;
        if (piece.BufferType == SECBUFFER_EXTRA) left = piece.cbBuffer;
      }
      read_ += input.size() - std::min(left, input.size());
      if (status == SEC_I_RENEGOTIATE) {
        // A handshake message in mid-session (a TLS 1.3 ticket or key
        // update, a TLS 1.2 renegotiation): the bytes after it go to the
        // library as handshake tokens until it is done with them.
        state_ = State::renegotiating;
        continue;
      }
      const std::size_t plain = data != nullptr ? data->cbBuffer : 0;
      if (plain == 0) {
        // Wine reports the peer's close_notify as an empty record read
        // without error, where Windows says SEC_I_CONTEXT_EXPIRED. An
        // alert record that reads as nothing is a warning, and the only
        // warning that a server sends a client that never renegotiates is
        // close_notify (user_canceled comes with one).
        if (record_type == record_type_alert) {
          state_ = State::closed;
          return TlsRead::closed;
        }
        continue;
      }
      const auto* first = static_cast<const std::uint8_t*>(data->pvBuffer);
      count = std::min(plain, buffer.size());
      std::memcpy(buffer.data(), first, count);
      // What does not fit is kept: the record's bytes in the input are
      // about to be overwritten by the next delivery.
      kept_.assign(first + count, first + plain);
      kept_read_ = 0;
      return TlsRead::data;
    }
  }

  std::wstring host_;
  State state_ = State::starting;
  DWORD requests_ = context_requests;
  Credentials credentials_;
  Context context_;
  SecPkgContext_StreamSizes sizes_{};

  // Ciphertext from the peer; the first read_ bytes are done with.
  std::vector<std::uint8_t> incoming_;
  std::size_t read_ = 0;
  // Ciphertext for the peer; the first sent_ bytes have gone.
  std::vector<std::uint8_t> outgoing_;
  std::size_t sent_ = 0;
  // Plaintext of the last record that the caller had no room for.
  std::vector<std::uint8_t> kept_;
  std::size_t kept_read_ = 0;
};

class SchannelTls final : public Tls {
 public:
  std::unique_ptr<TlsSession> start_client(const char* host) override {
    return without_exceptions(std::unique_ptr<TlsSession>{},
                              [host]() -> std::unique_ptr<TlsSession> {
                                return std::make_unique<SchannelSession>(wide_host(host));
                              });
  }
};

}  // namespace

Tls& system_tls() {
  static SchannelTls tls;
  return tls;
}

}  // namespace platform
