#include "channels/tls_channel.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "channels/tcp_channel.h"

namespace channels {

namespace {

using platform::TlsRead;
using platform::TlsStep;
using platform::WaitResult;

// The session and the socket's side of it.
struct TlsLink final : TlsLayer {
  std::uint8_t send(const LinkSocket& link_socket,
                    std::span<const std::uint8_t> plaintext) override;
  std::uint8_t receive(const LinkSocket& link_socket, std::span<std::uint8_t> room,
                       std::size_t& gathered) override;

  std::unique_ptr<platform::TlsSession> session;
  // Where the socket's bytes land before the session takes them.
  std::vector<std::uint8_t> from_socket;
  // The peer ended the session cleanly (close_notify): the answer is whole.
  bool closed = false;
};

// Sends the session's pending output, each piece after a wait for room. The
// send itself never blocks, so only the wait decides how long a peer that
// reads nothing may hold the program.
std::uint8_t send_pending(const LinkSocket& link_socket, platform::TlsSession& session) {
  for (;;) {
    const std::span<const std::uint8_t> pending = session.pending_output();
    if (pending.empty()) return 0;
    const WaitResult waited =
        link_socket.sockets.wait_writable(link_socket.socket, link_socket.interval);
    if (waited == WaitResult::failed) return map_socket_error(link_socket.sockets.last_error());
    if (waited == WaitResult::timed_out) return code::device_timeout;
    const std::int64_t sent =
        link_socket.sockets.send_bytes(link_socket.socket, pending.data(), pending.size());
    if (sent < 0) return map_socket_error(link_socket.sockets.last_error());
    session.drop_output(static_cast<std::size_t>(sent));
  }
}

// Waits once for the peer's bytes and hands what arrives to the session: 0,
// or the code that ends the caller's step: 24 for a wait that ran out,
// `ended` for a peer that ended the connection, or the failure's code.
std::uint8_t take_from_socket(const LinkSocket& link_socket, TlsLink& link, std::uint8_t ended) {
  platform::Sockets& sockets = link_socket.sockets;
  const WaitResult waited = sockets.wait_readable(link_socket.socket, link_socket.interval);
  if (waited == WaitResult::failed) return map_socket_error(sockets.last_error());
  if (waited == WaitResult::timed_out) return code::device_timeout;
  const std::int64_t received =
      sockets.receive_bytes(link_socket.socket, link.from_socket.data(), link.from_socket.size());
  if (received < 0) return map_socket_error(sockets.last_error());
  if (received == 0) return ended;
  const auto count = std::min(static_cast<std::size_t>(received), link.from_socket.size());
  if (!link.session->take_peer_bytes(std::span(link.from_socket).first(count))) {
    return code::out_of_memory;
  }
  return 0;
}

// The handshake, with every wait bounded; the code that ends it, or 0.
std::uint8_t shake_hands(const LinkSocket& link_socket, TlsLink& link) {
  for (;;) {
    const TlsStep step = link.session->handshake();
    if (step == TlsStep::failed || step == TlsStep::not_verified) {
      // The alert that says why goes out if the socket takes it at once;
      // nothing waits for it.
      const std::span<const std::uint8_t> alert = link.session->pending_output();
      if (!alert.empty()) {
        (void)link_socket.sockets.send_bytes(link_socket.socket, alert.data(), alert.size());
      }
      return code::service_not_verified;
    }
    if (const std::uint8_t failure = send_pending(link_socket, *link.session); failure != 0) {
      return failure;
    }
    if (step == TlsStep::done) return 0;
    // A handshake cut short: the service was never verified.
    if (const std::uint8_t failure =
            take_from_socket(link_socket, link, code::service_not_verified);
        failure != 0) {
      return failure;
    }
  }
}

std::unique_ptr<TlsLink> make_link(platform::Tls& tls, const char* host) {
  try {
    auto link = std::make_unique<TlsLink>();
    link->from_socket.resize(least_receive_room);
    link->session = tls.start_client(host);
    if (!link->session) return nullptr;
    return link;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

void open_tls_session(ChannelServices& services, std::int16_t channel, std::string_view host) {
  ChannelRecord* record = services.table.find_channel(channel);
  if (record == nullptr) {
    services.errors.raise_error(code::bad_file_name_or_number);
    return;
  }
  if ((record->kind & kind::tcp_connection) == 0) {
    services.errors.raise_error(code::bad_file_mode);
    return;
  }
  auto& tcp = static_cast<TcpState&>(*record->state);

  // From here on a failure closes the connection and leaves the number free,
  // as a failed open does.
  auto fail = [&](std::uint8_t failure) {
    tcp.release(*record);
    services.table.remove_channel(*record).reset();
    services.errors.raise_error(failure);
  };
  if (services.tls == nullptr) return fail(code::internal_error);
  std::string name;
  try {
    name.assign(host.substr(0, host.find('\0')));
  } catch (const std::bad_alloc&) {
    return fail(code::out_of_memory);
  }
  std::unique_ptr<TlsLink> link = make_link(*services.tls, name.c_str());
  if (!link) return fail(code::out_of_memory);
  const LinkSocket link_socket{services.sockets, static_cast<platform::Socket>(record->handle),
                               wait_interval(tcp.timeout_ms)};
  if (const std::uint8_t failure = shake_hands(link_socket, *link); failure != 0) {
    return fail(failure);
  }
  tcp.tls = std::move(link);
}

std::uint8_t TlsLink::send(const LinkSocket& link_socket, std::span<const std::uint8_t> plaintext) {
  if (!session->encrypt(plaintext)) return code::device_io_error;
  return send_pending(link_socket, *session);
}

std::uint8_t TlsLink::receive(const LinkSocket& link_socket, std::span<std::uint8_t> room,
                              std::size_t& gathered) {
  TlsLink& link = *this;
  gathered = 0;
  if (link.closed || room.empty()) return 0;
  for (;;) {
    // First what the bytes taken so far hold.
    bool wants_bytes = false;
    while (gathered < room.size() && !wants_bytes) {
      std::size_t count = 0;
      switch (link.session->decrypt(room.subspan(gathered), count)) {
        case TlsRead::data:
          gathered += count;
          break;
        case TlsRead::needs_peer_bytes:
          wants_bytes = true;
          break;
        case TlsRead::closed:
          link.closed = true;
          return 0;
        case TlsRead::failed:
          return code::device_io_error;
      }
    }
    // Reading may have left an answer for the peer (to a key update, say):
    // it goes now, with the usual bounded wait for room.
    if (!link.session->pending_output().empty()) {
      if (const std::uint8_t failure = send_pending(link_socket, *link.session); failure != 0) {
        return failure;
      }
    }
    if (gathered != 0) return 0;

    // Without close_notify an end cannot be told from a cut: in HTTP/1.0
    // without a length the answer may be missing its tail.
    if (const std::uint8_t failure = take_from_socket(link_socket, link, code::device_io_error);
        failure != 0) {
      return failure;
    }
  }
}

}  // namespace channels
