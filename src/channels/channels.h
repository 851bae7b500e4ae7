#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "fetcher/error_state.h"
#include "platform/platform.h"

namespace channels {

class ChannelTable;

// The required kind that close_channel tests before it closes.
enum class RequiredKind : std::uint8_t { any_kind, tcp_connection };

// What every channel operation works with: the platform, the caller's error
// state and the process's channel table.
struct ChannelServices {
  platform::Platform& platform;
  fetcher::ErrorState& errors;
  ChannelTable& table;
};

void open_tcp_channel(ChannelServices& services, std::int16_t channel, std::string_view host,
                      std::string_view service, std::int32_t port, std::uint32_t timeout_ms);

// Consumes the text whether it is sent or not.
void send_text(ChannelServices& services, std::int16_t channel, std::string text);

// The next 0..limit bytes of the connection; empty when the peer has closed
// or the call failed (then the error state is set). The bytes stay in the
// channel's own buffers: the view holds until the next operation on the
// channel, so the caller takes them at once and no copy is made for it.
std::string_view receive_chunk(ChannelServices& services, std::int16_t channel, std::int32_t limit);

void open_output_file(ChannelServices& services, std::int16_t channel, std::string_view name,
                      int record_length);
void write_text(ChannelServices& services, std::int16_t channel, std::string_view text);
void write_line_end(ChannelServices& services, std::int16_t channel);

void close_channel(ChannelServices& services, std::int16_t channel, RequiredKind required);

}  // namespace channels
