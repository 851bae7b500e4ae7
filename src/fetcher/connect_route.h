#pragma once

#include <cstdint>
#include <string_view>

#include "fetcher/proxy_route.h"
#include "fetcher/run_context.h"

namespace fetcher {

// How long each wait of the connection may last.
inline constexpr std::uint32_t connection_timeout_ms = 60000;

// Opens the forecast channel where the route leads: to the service host on
// the port of the run's scheme, or to the proxy on the proxy's port.
void open_connection(RunContext& run, std::string_view host, const ServiceRoute& route);

}  // namespace fetcher
