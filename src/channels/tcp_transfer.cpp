#include <algorithm>
#include <span>
#include <string>

#include "channels/tcp_channel.h"

namespace channels {

namespace {

// The TCP channel under `channel`, or null after storing why there is none
// to use.
ChannelRecord* find_connection(ChannelServices& services, std::int16_t channel) {
  ChannelRecord* record = services.table.find_channel(channel);
  if (record == nullptr) {
    services.errors.raise_error(code::bad_file_name_or_number);
    return nullptr;
  }
  if ((record->kind & kind::tcp_connection) == 0) {
    services.errors.raise_error(code::bad_file_mode);
    return nullptr;
  }
  return record;
}

}  // namespace

void send_text(ChannelServices& services, std::int16_t channel, std::string text) {
  ChannelRecord* record = find_connection(services, channel);
  if (record == nullptr) return;
  auto& tcp = static_cast<TcpState&>(*record->state);
  if (tcp.send_failure != 0) {
    // Refused at once, with no wait: the connection can carry no more.
    services.errors.raise_error(tcp.send_failure);
    return;
  }
  platform::Sockets& sockets = services.sockets;
  const auto socket = static_cast<platform::Socket>(record->handle);
  const platform::WaitInterval interval = wait_interval(tcp.timeout_ms);
  if (tcp.tls) {
    const std::uint8_t failure =
        tcp.tls->send({sockets, socket, interval},
                      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    if (failure != 0) {
      tcp.send_failure = failure;
      services.errors.raise_error(failure);
    }
    return;
  }

  // The text's own bytes go to the socket; an empty text still makes one
  // wait and one send.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  std::size_t left = text.size();
  std::uint8_t failure = 0;
  do {
    const platform::WaitResult waited = sockets.wait_writable(socket, interval);
    if (waited == platform::WaitResult::failed) {
      failure = map_socket_error(sockets.last_error());
      break;
    }
    if (waited == platform::WaitResult::timed_out) {
      failure = code::device_timeout;
      break;
    }
    const std::int64_t sent = sockets.send_bytes(socket, bytes, left);
    if (sent < 0) {
      failure = map_socket_error(sockets.last_error());
      break;
    }
    const std::size_t taken = std::min(static_cast<std::size_t>(sent), left);
    bytes += taken;
    left -= taken;
  } while (left != 0);

  if (failure != 0) {
    tcp.send_failure = failure;
    services.errors.raise_error(failure);
  }
}

namespace {

// Waits up to the channel's time-out for bytes on the socket. False when the
// receive ends here: a failed wait stores its code in `failure`, and so does
// a time-out before any byte was gathered; a time-out after some bytes only
// ends the call early.
bool wait_for_bytes(platform::Sockets& sockets, platform::Socket socket, const TcpState& tcp,
                    std::size_t gathered, std::uint8_t& failure) {
  const platform::WaitResult waited = sockets.wait_readable(socket, wait_interval(tcp.timeout_ms));
  if (waited == platform::WaitResult::failed) {
    failure = map_socket_error(sockets.last_error());
    return false;
  }
  if (waited == platform::WaitResult::timed_out) {
    if (gathered == 0) failure = code::device_timeout;
    return false;
  }
  return true;
}

// A chunk of plaintext, decrypted right at the store's end. The bytes not yet
// handed out wait inside the session, not at the store's end.
std::string_view receive_tls_chunk(ChannelServices& services, platform::Socket socket,
                                   TcpState& tcp, std::size_t room, ChunkStore& store) {
  const std::span<std::uint8_t> end = store.room_at_end(room);
  if (end.empty()) {
    services.errors.raise_error(code::out_of_memory);
    return {};
  }
  std::size_t gathered = 0;
  const std::uint8_t failure = tcp.tls->receive(
      {services.sockets, socket, wait_interval(tcp.timeout_ms)}, end.first(room), gathered);
  if (failure != 0) services.errors.raise_error(failure);
  return {reinterpret_cast<const char*>(end.data()), gathered};
}

}  // namespace

// Every receive puts its bytes right after the bytes gathered so far, at the
// store's end, so the chunk is one piece there and needs no join. Bytes for
// which a call has no room stay there, pending, for the next call.
std::string_view receive_chunk(ChannelServices& services, std::int16_t channel, std::int32_t limit,
                               ChunkStore& store) {
  ChannelRecord* record = find_connection(services, channel);
  if (record == nullptr) return {};
  auto& tcp = static_cast<TcpState&>(*record->state);
  const auto socket = static_cast<platform::Socket>(record->handle);
  platform::Sockets& sockets = services.sockets;

  // A limit below 1 leaves no room: such a call hands out nothing and makes
  // no socket call.
  std::size_t room = limit > 0 ? static_cast<std::size_t>(limit) : 0;
  if (room == 0) return {};
  if (tcp.tls) return receive_tls_chunk(services, socket, tcp, room, store);

  // The pending bytes already lie at the store's end, so this finds room
  // without growing it.
  std::uint8_t* end = nullptr;
  if (tcp.pending_count != 0) {
    end = store.room_at_end(tcp.pending_count).data();
    if (end == nullptr) {
      services.errors.raise_error(code::out_of_memory);
      return {};
    }
  }
  std::size_t gathered = 0;
  // Set when the last receive of this call delivered less than it asked
  // for: the peer has nothing more at hand, so the call need not wait.
  bool short_read = false;
  std::uint8_t failure = 0;
  for (;;) {
    if (tcp.pending_count != 0) {
      const std::size_t taken = std::min<std::size_t>(tcp.pending_count, room);
      tcp.pending_count -= static_cast<std::uint32_t>(taken);
      room -= taken;
      gathered += taken;
      if (tcp.pending_count != 0 || short_read) break;
    }
    if (room == 0) break;

    // Room for a receive after the gathered bytes, made before the socket is
    // touched; the receive asks for all of it, up to largest_receive.
    const std::span<std::uint8_t> grown = store.room_at_end(gathered + least_receive_room);
    if (grown.empty()) {
      failure = code::out_of_memory;
      break;
    }
    end = grown.data();
    const std::size_t asked = std::min(grown.size() - gathered, largest_receive);
    if (!wait_for_bytes(sockets, socket, tcp, gathered, failure)) break;
    const std::int64_t received = sockets.receive_bytes(socket, end + gathered, asked);
    if (received < 0) {
      failure = map_socket_error(sockets.last_error());
      break;
    }
    const auto count = static_cast<std::size_t>(std::min<std::int64_t>(received, asked));
    tcp.pending_count = static_cast<std::uint32_t>(count);
    short_read = count != asked;
    // A receive of nothing means that the peer has closed its side.
    if (count == 0) break;
  }

  // Bytes gathered before a failure are handed out with its code rather
  // than lost.
  if (failure != 0) services.errors.raise_error(failure);
  if (gathered == 0) return {};
  return {reinterpret_cast<const char*>(end), gathered};
}

}  // namespace channels
