#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "errors/error_state.h"
#include "platform/files.h"
#include "platform/sockets.h"
#include "platform/tls.h"

namespace channels {

namespace code = errors::code;

class ChannelTable;

// The required kind that close_channel tests before it closes.
enum class RequiredKind : std::uint8_t { any_kind, tcp_connection };

// What every channel operation works with: the sockets and files of the
// platform, the caller's error state and the process's channel table.
struct ChannelServices {
  platform::Sockets& sockets;
  platform::Files& files;
  errors::ErrorState& errors;
  ChannelTable& table;
  // The TLS library, for the channels that start a session; null when the
  // program is built without one.
  platform::Tls* tls = nullptr;
};

void open_tcp_channel(ChannelServices& services, std::int16_t channel, std::string_view host,
                      std::string_view service, std::int32_t port, std::uint32_t timeout_ms);

// Starts TLS on the open TCP channel (built for https only): the handshake for `host` (its server
// name and the name its certificate must carry), with the channel's waits.
// On failure the channel is closed, its number free, and the error state
// holds why: 77 for a service whose certificate does not verify or that
// broke the handshake off, 24 for one silent within the wait.
void open_tls_session(ChannelServices& services, std::int16_t channel, std::string_view host);

// Consumes the text whether it is sent or not.
void send_text(ChannelServices& services, std::int16_t channel, std::string text);

// Where a caller keeps the chunks that it takes, one after another: a store
// with room at its end. The receive puts the bytes from the socket straight
// after the store's end, so that each chunk already lies where the caller
// appends it and the bytes are never copied.
class ChunkStore {
 public:
  ChunkStore() = default;
  ChunkStore(const ChunkStore&) = delete;
  ChunkStore& operator=(const ChunkStore&) = delete;
  virtual ~ChunkStore() = default;

  // All the room after the store's end, at least `count` bytes (`count` is
  // never 0); empty when memory runs out. The bytes already in that room
  // stay as they are, wherever the store moves them.
  virtual std::span<std::uint8_t> room_at_end(std::size_t count) = 0;
};

// The next 0..limit bytes of the connection; empty when the peer has closed
// or the call failed (then the error state is set). The bytes lie right at
// the store's end; the caller appends each chunk to the store before the
// next call and gives every call on the channel the same store, at whose
// end the bytes not yet handed out wait.
std::string_view receive_chunk(ChannelServices& services, std::int16_t channel, std::int32_t limit,
                               ChunkStore& store);

void open_output_file(ChannelServices& services, std::int16_t channel, std::string_view name,
                      int record_length);
void write_text(ChannelServices& services, std::int16_t channel, std::string_view text);
void write_line_end(ChannelServices& services, std::int16_t channel);

void close_channel(ChannelServices& services, std::int16_t channel, RequiredKind required);

}  // namespace channels
