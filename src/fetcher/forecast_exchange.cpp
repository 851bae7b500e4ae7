#include "fetcher/forecast_exchange.h"

#include <array>
#include <new>
#include <string>

#include "fetcher/closing_row.h"
#include "fetcher/connect_route.h"
#include "fetcher/proxy_route.h"
#include "fetcher/request.h"
#ifdef FORECAST_TLS
#include "fetcher/secure_connection.h"
#endif

namespace fetcher {

namespace {

constexpr std::int32_t chunk_limit = 4096;

void put_row(RunContext& run, std::string_view text) {
  run.output.put_text(text);
  run.output.end_line();
}

// What the exchange sends and where: made whole before anything is shown.
struct PreparedExchange {
  std::array<std::string, 4> lines;
  ServiceRoute route;
  // The proxy's credentials as a header line; empty without them.
  std::string authorization;
};

// False when there is no memory for the request or the route.
bool prepare_exchange(RunContext& run, std::string_view host, std::string_view zip,
                      PreparedExchange& prepared) {
  try {
    const bool https = run.scheme == Scheme::https;
    prepared.lines = request_lines(host, zip, run.scheme);
    prepared.route = choose_route(read_proxy_environment(run.process, https), host);
    prepared.authorization = proxy_authorization_line(prepared.route.proxy.credentials);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Opens the connection as the build's scheme speaks it. False when a proxy
// refused the tunnel of an https build: its answer is then in `response`,
// and the channel still open. Only an https build holds the TLS layer.
bool open_for_scheme(RunContext& run, std::string_view host, PreparedExchange& prepared,
                     ByteBuffer& response) {
#ifdef FORECAST_TLS
  if (run.scheme == Scheme::https) {
    // The credentials are the proxy's: they go with the CONNECT, never into
    // the tunnel.
    const std::string authorization = std::move(prepared.authorization);
    prepared.authorization.clear();
    return open_secure_connection(run, host, prepared.route, authorization, response);
  }
#else
  static_cast<void>(response);
#endif
  open_connection(run, host, prepared.route);
  return true;
}

// The byte count row after the connection is closed.
void put_count_row(RunContext& run, const ByteBuffer& response) {
  run.output.put_number(static_cast<double>(response.size()));
  put_row(run, "bytes retrieved.");
}

}  // namespace

bool fetch_forecast(RunContext& run, std::string_view host, std::string_view zip,
                    ByteBuffer& response) {
  // The request, URL included, and the route are made before anything is
  // shown. Without memory for them, or with a proxy setting that cannot be
  // used, there is nothing to send, and the run ends as when the connection
  // cannot be opened, without opening it: a proxy that was asked for is
  // never passed over for the direct way.
  PreparedExchange prepared;
  const bool built = prepare_exchange(run, host, zip, prepared);
  const bool usable = prepared.route.kind != ServiceRoute::Kind::unusable;
  if (!built) {
    run.errors.raise_error(errors::code::out_of_memory);
  } else if (!usable) {
    run.errors.raise_error(errors::code::illegal_function_call);
  }

  run.output.end_line();
  put_row(run, "Connecting...");
  if (built && usable && !open_for_scheme(run, host, prepared, response)) {
    // The proxy's refusal is saved, so that the file says why.
    channels::close_channel(run.channels, forecast_channel, channels::RequiredKind::tcp_connection);
    put_count_row(run, response);
    return true;
  }
  if (run.errors.code() != 0) {
    // Nothing to save: the run ends here, saying why.
    put_closing_row(run);
    return false;
  }

  // A proxy takes the very same lines; one that wants credentials gets them
  // in one more header line, before the empty line that ends the header.
  put_row(run, "Requesting data...");
  auto& [get, referer, agent, header_end] = prepared.lines;
  channels::send_text(run.channels, forecast_channel, std::move(get));
  channels::send_text(run.channels, forecast_channel, std::move(referer));
  channels::send_text(run.channels, forecast_channel, std::move(agent));
  if (!prepared.authorization.empty()) {
    channels::send_text(run.channels, forecast_channel, std::move(prepared.authorization));
  }
  channels::send_text(run.channels, forecast_channel, std::move(header_end));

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
  put_count_row(run, response);
  return true;
}

}  // namespace fetcher
