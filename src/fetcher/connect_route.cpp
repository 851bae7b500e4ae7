#include "fetcher/connect_route.h"

namespace fetcher {

namespace {

constexpr std::int32_t no_port = -1;

}  // namespace

void open_connection(RunContext& run, std::string_view host, const ServiceRoute& route) {
  if (route.kind == ServiceRoute::Kind::proxy) {
    // The proxy is looked up and connected to in place of the service,
    // whose host the program then never looks up itself.
    channels::open_tcp_channel(run.channels, forecast_channel, route.proxy.host, "http",
                               route.proxy.port, connection_timeout_ms);
  } else {
    channels::open_tcp_channel(run.channels, forecast_channel, host, scheme_name(run.scheme),
                               no_port, connection_timeout_ms);
  }
}

}  // namespace fetcher
