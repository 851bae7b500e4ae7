#include <algorithm>
#include <cstring>
#include <memory>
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
    services.errors.raise_error(code::bad_file_name_or_number);
    return nullptr;
  }
  if ((record->kind & kind::tcp_connection) == 0) {
    services.errors.raise_error(code::bad_file_mode);
    return nullptr;
  }
  return record;
}

// Makes the join buffer hold at least `size` bytes; false when memory runs
// out, with the buffer as it was.
bool reserve_join_buffer(TcpState& tcp, std::size_t size) {
  if (tcp.join_capacity >= size) return true;
  try {
    tcp.join_buffer = std::make_unique_for_overwrite<std::uint8_t[]>(size);
  } catch (const std::bad_alloc&) {
    return false;
  }
  tcp.join_capacity = size;
  return true;
}

}  // namespace

void send_text(ChannelServices& services, std::int16_t channel, std::string text) {
  ChannelRecord* record = find_connection(services, channel);
  if (record == nullptr) return;
  platform::Sockets& sockets = services.sockets;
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

namespace {

// A receive into the channel's own buffer: the chunk is a view into it, or
// into the join buffer when it takes bytes from two receives.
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

std::string_view receive_into_buffer(ChannelServices& services, TcpState& tcp,
                                     platform::Socket socket, std::size_t room) {
  platform::Sockets& sockets = services.sockets;
  // Only a call that the pending bytes cannot fill, or that asks for more
  // than one receive gives, can take bytes from two receives. Its join
  // buffer is made before anything is taken, so that a call without memory
  // for it leaves the channel as it was.
  const bool may_join =
      room > tcp.pending_count && (tcp.pending_count != 0 || room > receive_buffer_size);
  if (may_join && !reserve_join_buffer(tcp, room)) {
    services.errors.raise_error(code::out_of_memory);
    return {};
  }

  const std::uint8_t* chunk = nullptr;
  std::size_t gathered = 0;
  bool joining = false;
  // Set when the last receive of this call delivered less than a full
  // buffer: the peer has nothing more at hand, so the call need not wait.
  bool short_read = false;
  std::uint8_t failure = 0;
  for (;;) {
    if (tcp.pending_count != 0) {
      const std::size_t taken = std::min<std::size_t>(tcp.pending_count, room);
      const std::uint8_t* from = tcp.receive_buffer.get() + tcp.pending_offset;
      if (joining) {
        std::memcpy(tcp.join_buffer.get() + gathered, from, taken);
      } else {
        chunk = from;
      }
      tcp.pending_offset += static_cast<std::uint32_t>(taken);
      tcp.pending_count -= static_cast<std::uint32_t>(taken);
      room -= taken;
      gathered += taken;
      if (tcp.pending_count != 0 || short_read) break;
    }
    if (room == 0) break;

    if (!wait_for_bytes(sockets, socket, tcp, gathered, failure)) break;
    if (gathered != 0 && !joining) {
      // The receive below overwrites the bytes gathered so far.
      std::memcpy(tcp.join_buffer.get(), chunk, gathered);
      chunk = tcp.join_buffer.get();
      joining = true;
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
  if (failure != 0) services.errors.raise_error(failure);
  return {reinterpret_cast<const char*>(chunk), gathered};
}

// A receive into the caller's store: every receive puts its bytes right
// after the bytes gathered so far, at the store's end, so the chunk is one
// piece there and needs no join.
std::string_view receive_into_store(ChannelServices& services, TcpState& tcp,
                                    platform::Socket socket, std::size_t room, ChunkStore& store) {
  platform::Sockets& sockets = services.sockets;
  // The pending bytes already lie at the store's end, so this finds room
  // without growing it.
  std::uint8_t* end = tcp.pending_count != 0 ? store.room_at_end(tcp.pending_count) : nullptr;
  std::size_t gathered = 0;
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

    // Room for a whole receive after the gathered bytes, made before the
    // socket is touched.
    std::uint8_t* grown = store.room_at_end(gathered + receive_buffer_size);
    if (grown == nullptr) {
      failure = code::out_of_memory;
      break;
    }
    end = grown;
    if (!wait_for_bytes(sockets, socket, tcp, gathered, failure)) break;
    const std::int64_t received =
        sockets.receive_bytes(socket, end + gathered, receive_buffer_size);
    if (received < 0) {
      failure = map_socket_error(sockets.last_error());
      break;
    }
    tcp.pending_count =
        static_cast<std::uint32_t>(std::min<std::int64_t>(received, receive_buffer_size));
    short_read = tcp.pending_count != receive_buffer_size;
    if (received == 0) break;
  }

  tcp.pending_store = tcp.pending_count != 0 ? &store : nullptr;
  if (failure != 0) services.errors.raise_error(failure);
  if (gathered == 0) return {};
  return {reinterpret_cast<const char*>(end), gathered};
}

// Moves the pending bytes to where this call takes them from: the store it
// was given, or the channel's own buffer. False when the store has no room
// for them; nothing has moved then.
bool place_pending(TcpState& tcp, ChunkStore* store) {
  if (tcp.pending_count == 0 || tcp.pending_store == store) return true;
  if (tcp.pending_store != nullptr) {
    // At another store's end: back into the channel's buffer first.
    const std::uint8_t* from = tcp.pending_store->room_at_end(tcp.pending_count);
    std::memcpy(tcp.receive_buffer.get(), from, tcp.pending_count);
    tcp.pending_offset = 0;
    tcp.pending_store = nullptr;
  }
  if (store == nullptr) return true;
  std::uint8_t* end = store->room_at_end(tcp.pending_count);
  if (end == nullptr) return false;
  std::memcpy(end, tcp.receive_buffer.get() + tcp.pending_offset, tcp.pending_count);
  tcp.pending_offset = 0;
  tcp.pending_store = store;
  return true;
}

}  // namespace

std::string_view receive_chunk(ChannelServices& services, std::int16_t channel, std::int32_t limit,
                               ChunkStore* store) {
  ChannelRecord* record = find_connection(services, channel);
  if (record == nullptr) return {};
  auto& tcp = static_cast<TcpState&>(*record->state);
  const auto socket = static_cast<platform::Socket>(record->handle);

  // A limit below 1 leaves no room: such a call hands out nothing and makes
  // no socket call.
  const std::size_t room = limit > 0 ? static_cast<std::size_t>(limit) : 0;
  if (room == 0) return {};
  if (!place_pending(tcp, store)) {
    services.errors.raise_error(code::out_of_memory);
    return {};
  }
  if (store != nullptr) return receive_into_store(services, tcp, socket, room, *store);
  return receive_into_buffer(services, tcp, socket, room);
}

}  // namespace channels
