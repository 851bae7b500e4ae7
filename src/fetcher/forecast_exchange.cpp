#include "fetcher/forecast_exchange.h"

#include <string>

#include "fetcher/closing_row.h"
#include "fetcher/request.h"

namespace fetcher {

namespace {

constexpr std::uint32_t timeout_ms = 60000;
constexpr std::int32_t chunk_limit = 4096;
constexpr std::int32_t no_port = -1;
constexpr std::uint8_t out_of_memory = 7;

void put_row(RunContext& run, std::string_view text) {
  run.output.put_text(text);
  run.output.end_line();
}

}  // namespace

bool fetch_forecast(RunContext& run, std::string_view host, std::string_view zip,
                    ByteBuffer& response) {
  run.output.end_line();
  put_row(run, "Connecting...");
  channels::open_tcp_channel(run.channels, forecast_channel, host, "http", no_port, timeout_ms);
  if (run.errors.code() != 0) {
    // Nothing to save: the run ends here, saying why.
    put_closing_row(run);
    return false;
  }

  put_row(run, "Requesting data...");
  for (std::string& line : request_lines(host, zip)) {
    channels::send_text(run.channels, forecast_channel, std::move(line));
  }

  put_row(run, "Receiving data...");
  for (;;) {
    const std::string chunk = channels::receive_chunk(run.channels, forecast_channel, chunk_limit);
    if (!response.append(chunk)) {
      // What arrived so far is kept and saved; the rest cannot be held.
      run.errors.raise_error(out_of_memory);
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
