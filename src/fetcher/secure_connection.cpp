/*
 * Connects in stages, TCP first, then the tunnel on a proxy route, then TLS, and goes no further
 * once a stage fails.
 */
#include "fetcher/secure_connection.h"

#include "fetcher/connect_route.h"
#include "fetcher/proxy_tunnel.h"

namespace fetcher {

bool open_secure_connection(RunContext& run, std::string_view host, const ServiceRoute& route,
                            std::string_view authorization, ByteBuffer& response) {
  open_connection(run, host, route);
  if (run.errors.code() != 0) return true;
  if (route.kind == ServiceRoute::Kind::proxy) {
    const Tunnel tunnel = open_tunnel(run, host, authorization, response);
    if (tunnel == Tunnel::refused) return false;
    if (tunnel == Tunnel::failed) {
      // TLS must not start over a failed tunnel, so the channel is closed here; true means only
      // "not refused".
      channels::close_channel(run.channels, forecast_channel,
                              channels::RequiredKind::tcp_connection);
      return true;
    }
  }
  channels::open_tls_session(run.channels, forecast_channel, host);
  return true;
}

}  // namespace fetcher
