#pragma once

#include <cstdint>
#include <string_view>

namespace fetcher {

// How the program speaks to the service: plain HTTP, or HTTP in TLS.
enum class Scheme : std::uint8_t { http, https };

// The forecast service host, fixed when the program is built.
std::string_view forecast_host();

// The forecast service's scheme, fixed when the program is built.
Scheme forecast_scheme();

// "http" or "https": the URL's scheme and the service whose port the
// services database gives.
// Defined here, not beside the build's settings, so that code which only
// names a scheme needs no host.
constexpr std::string_view scheme_name(Scheme scheme) {
  return scheme == Scheme::https ? "https" : "http";
}

}  // namespace fetcher
