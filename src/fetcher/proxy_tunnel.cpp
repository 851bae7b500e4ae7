#include "fetcher/proxy_tunnel.h"

#include <new>

#include "channels/channels.h"

namespace fetcher {

namespace {

constexpr std::string_view line_end = "\r\n";
constexpr std::string_view header_end = "\r\n\r\n";
constexpr std::int32_t chunk_limit = 4096;

// A proxy whose answer header runs longer than this is not answering a
// CONNECT: the tunnel counts as refused.
constexpr std::size_t longest_header = 64 * 1024;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Takes the rest of the proxy's answer, to its end, after what is already
// in `answer`; stops at the first failure, keeping what arrived.
void read_to_end(RunContext& run, ByteBuffer& answer) {
  for (;;) {
    const std::string_view chunk =
        channels::receive_chunk(run.channels, forecast_channel, chunk_limit, answer);
    if (!answer.append(chunk)) {
      run.errors.raise_error(errors::code::out_of_memory);
      return;
    }
    if (chunk.empty() || run.errors.code() != 0) return;
  }
}

}  // namespace

std::string tunnel_request(std::string_view host, std::string_view authorization) {
  std::string authority(host);
  authority += ':';
  authority += std::to_string(https_port);
  std::string request = "CONNECT " + authority + " HTTP/1.0";
  request += line_end;
  request += "Host: " + authority;
  request += line_end;
  request += "User-Agent: Brivane for Windows v1.00";
  request += line_end;
  request += authorization;
  request += line_end;
  return request;
}

bool tunnel_granted(std::string_view header) {
  // "HTTP/" digit "." digit SP "200", then SP or the line's end.
  constexpr std::string_view prefix = "HTTP/";
  if (header.size() < 12 || header.substr(0, prefix.size()) != prefix) return false;
  if (!is_digit(header[5]) || header[6] != '.' || !is_digit(header[7]) || header[8] != ' ') {
    return false;
  }
  if (header.substr(9, 3) != "200") return false;
  return header.size() == 12 || header[12] == ' ' || header[12] == '\r';
}

Tunnel open_tunnel(RunContext& run, std::string_view host, std::string_view authorization,
                   ByteBuffer& answer) {
  std::string request;
  try {
    request = tunnel_request(host, authorization);
  } catch (const std::bad_alloc&) {
    run.errors.raise_error(errors::code::out_of_memory);
    return Tunnel::failed;
  }
  channels::send_text(run.channels, forecast_channel, std::move(request));
  if (run.errors.code() != 0) return Tunnel::failed;

  // The header, up to its empty line. The service says nothing before the
  // program's first TLS record, so after a 200 nothing more may have come.
  std::size_t header_size = 0;
  while (header_size == 0) {
    const std::size_t searched = answer.size() < 3 ? 0 : answer.size() - 3;
    const std::string_view chunk =
        channels::receive_chunk(run.channels, forecast_channel, chunk_limit, answer);
    if (!answer.append(chunk)) {
      run.errors.raise_error(errors::code::out_of_memory);
      return Tunnel::failed;
    }
    if (run.errors.code() != 0) return Tunnel::failed;
    if (const std::size_t found = answer.view().find(header_end, searched);
        found != std::string_view::npos) {
      header_size = found + header_end.size();
    } else if (chunk.empty() || answer.size() > longest_header) {
      break;
    }
  }
  if (header_size != 0 && header_size == answer.size() && tunnel_granted(answer.view())) {
    answer.clear();
    return Tunnel::open;
  }
  // Refused: the proxy's whole answer is what the user gets to read.
  run.errors.raise_error(errors::code::permission_denied);
  read_to_end(run, answer);
  return Tunnel::refused;
}

}  // namespace fetcher
