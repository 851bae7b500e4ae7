#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "fetcher/byte_buffer.h"
#include "fetcher/run_context.h"

namespace fetcher {

// The port that a tunnel to an https service asks for: the services
// database's "https".
inline constexpr std::uint16_t https_port = 443;

// The request that asks an HTTP proxy for a tunnel to `host`: "CONNECT
// host:443 HTTP/1.0", a Host and a User-Agent line, the proxy's credentials
// line when there is one (`authorization`, with its CR LF), and the empty
// line.
std::string tunnel_request(std::string_view host, std::string_view authorization);

// Whether `header` (a whole answer header, up to its empty line) opens the
// tunnel: its status line is "HTTP/1.x 200 ...".
bool tunnel_granted(std::string_view header);

enum class Tunnel : std::uint8_t {
  open,     // the service is at the channel's other end; `answer` is empty
  refused,  // 70 is stored; `answer` holds the proxy's whole answer, for the file
  failed,   // the exchange failed before the proxy answered (the code is stored)
};

// Asks the proxy on the forecast channel for a tunnel to `host` and reads its
// answer header. Anything but a whole "200" header with nothing after it is
// a refusal.
Tunnel open_tunnel(RunContext& run, std::string_view host, std::string_view authorization,
                   ByteBuffer& answer);

}  // namespace fetcher
