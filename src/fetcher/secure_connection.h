#pragma once

#include <string_view>

#include "fetcher/byte_buffer.h"
#include "fetcher/proxy_route.h"
#include "fetcher/run_context.h"

namespace fetcher {

// The connection of an https build (built for https only): TCP to the
// service or the proxy, through the proxy's tunnel (asked for with the
// proxy's credentials line `authorization`), then TLS with the service, all
// before "Requesting data...". False when the proxy refused the tunnel: its
// answer is then in `response`, and the channel still open. Otherwise the
// error state says whether the channel is open.
bool open_secure_connection(RunContext& run, std::string_view host, const ServiceRoute& route,
                            std::string_view authorization, ByteBuffer& response);

}  // namespace fetcher
