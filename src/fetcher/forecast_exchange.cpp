#include "fetcher/forecast_exchange.h"

#include <array>
#include <new>
#include <string>

#include "fetcher/closing_row.h"
#include "fetcher/request.h"

namespace fetcher {

namespace {

constexpr std::uint32_t timeout_ms = 60000;
constexpr std::int32_t chunk_limit = 4096;
constexpr std::int32_t no_port = -1;

void put_row(RunContext& run, std::string_view text) {
  run.output.put_text(text);
  run.output.end_line();
}

// The request lines, or false when there is no memory for them.
bool build_request(std::string_view host, std::string_view zip, std::array<std::string, 4>& lines) {
  try {
    lines = request_lines(host, zip);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

}  // namespace

bool fetch_forecast(RunContext& run, std::string_view host, std::string_view zip,
                    ByteBuffer& response) {
  // The request, URL included, is made before anything is shown. Without
  // memory for it there is nothing to send, and the run ends as when the
  // connection cannot be opened, without opening it.
  std::array<std::string, 4> lines;
  const bool built = build_request(host, zip, lines);
  if (!built) run.errors.raise_error(errors::code::out_of_memory);

  run.output.end_line();
  put_row(run, "Connecting...");
  if (built) {
    channels::open_tcp_channel(run.channels, forecast_channel, host, "http", no_port, timeout_ms);
  }
  if (run.errors.code() != 0) {
    // Nothing to save: the run ends here, saying why.
    put_closing_row(run);
    return false;
  }

  put_row(run, "Requesting data...");
  for (std::string& line : lines) {
    channels::send_text(run.channels, forecast_channel, std::move(line));
  }

  put_row(run, "Receiving data...");
  for (;;) {
    // The receive puts the chunk right at the answer's end, where appending
    // takes it in place: the bytes are written once, by the receive.
    const std::string_view chunk =
        channels::receive_chunk(run.channels, forecast_channel, chunk_limit, response);
    if (!response.append(chunk)) {
      // What arrived so far is kept and saved; the rest cannot be held.
      run.errors.raise_error(errors::code::out_of_memory);
      break;
    }
    if (chunk.empty() || run.errors.code() != 0) break;
  }
  channels::close_channel(run.channels, forecast_channel, channels::RequiredKind::tcp_connection);

  run.output.put_number(static_cast<double>(response.size()));
  put_row(run, "bytes retrieved.");
  return true;
}

}  // namespace fetcher
