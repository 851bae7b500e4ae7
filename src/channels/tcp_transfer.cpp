#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "channels/tcp_channel.h"

namespace channels {

namespace {

// The TCP channel under `channel`, or null after storing why there is none
// to use.
ChannelRecord* find_connection(ChannelServices& services, std::int16_t channel) {
  ChannelRecord* record = services.table.find_channel(channel);
  if (record == nullptr) {
    services.errors.raise_error(code::bad_number);
    return nullptr;
  }
  if ((record->kind & kind::tcp_connection) == 0) {
    services.errors.raise_error(code::bad_mode);
    return nullptr;
  }
  return record;
}

}  // namespace

void send_text(ChannelServices& services, std::int16_t channel, std::string text) {
  ChannelRecord* record = find_connection(services, channel);
  if (record == nullptr) return;
  platform::Sockets& sockets = services.platform.sockets;
  const auto socket = static_cast<platform::Socket>(record->handle);
  const platform::WaitInterval interval =
      wait_interval(static_cast<TcpState&>(*record->state).timeout_ms);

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

  std::string().swap(text);
  if (failure != 0) services.errors.raise_error(failure);
}

std::string receive_chunk(ChannelServices& services, std::int16_t channel, std::int32_t limit) {
  // A limit below 1 leaves no room: such a call hands out nothing and makes
  // no socket call.
  std::size_t room = limit > 0 ? static_cast<std::size_t>(limit) : 0;
  std::string output;
  try {
    output.resize(room);
  } catch (const std::bad_alloc&) {
    services.errors.raise_error(code::out_of_memory);
    return {};
  }

  ChannelRecord* record = find_connection(services, channel);
  if (record == nullptr) return {};
  platform::Sockets& sockets = services.platform.sockets;
  auto& tcp = static_cast<TcpState&>(*record->state);
  const auto socket = static_cast<platform::Socket>(record->handle);

  std::size_t gathered = 0;
  // Set when the last receive of this call delivered less than a full
  // buffer: the peer has nothing more at hand, so the call need not wait.
  bool short_read = false;
  std::uint8_t failure = 0;
  for (;;) {
    if (tcp.pending_count != 0) {
      const std::size_t taken = std::min<std::size_t>(tcp.pending_count, room);
      std::memcpy(output.data() + gathered, tcp.receive_buffer.get() + tcp.pending_offset, taken);
      tcp.pending_offset += static_cast<std::uint32_t>(taken);
      tcp.pending_count -= static_cast<std::uint32_t>(taken);
      room -= taken;
      gathered += taken;
      if (tcp.pending_count != 0 || short_read) break;
    }
    if (room == 0) break;

    const platform::WaitResult waited =
        sockets.wait_readable(socket, wait_interval(tcp.timeout_ms));
    if (waited == platform::WaitResult::failed) {
      failure = map_socket_error(sockets.last_error());
      break;
    }
    if (waited == platform::WaitResult::timed_out) {
      // A time-out after some bytes only ends the call early.
      if (gathered == 0) failure = code::device_timeout;
      break;
    }
    const std::int64_t received =
        sockets.receive_bytes(socket, tcp.receive_buffer.get(), receive_buffer_size);
    if (received < 0) {
      failure = map_socket_error(sockets.last_error());
      break;
    }
    tcp.pending_offset = 0;
    tcp.pending_count =
        static_cast<std::uint32_t>(std::min<std::int64_t>(received, receive_buffer_size));
    short_read = tcp.pending_count != receive_buffer_size;
    // A receive of nothing means that the peer has closed its side.
    if (received == 0) break;
  }

  // Bytes gathered before a failure are handed out with its code rather
  // than lost.
  output.resize(gathered);
  if (failure != 0) services.errors.raise_error(failure);
  return output;
}

}  // namespace channels
