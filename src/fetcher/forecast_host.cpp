#include "fetcher/forecast_host.h"

#ifndef FORECAST_HOST
#error "FORECAST_HOST must name the forecast service host"
#endif
#ifndef FORECAST_SCHEME
#error "FORECAST_SCHEME must be http or https"
#endif

namespace fetcher {

std::string_view forecast_host() {
  return FORECAST_HOST;
}

Scheme forecast_scheme() {
  return std::string_view(FORECAST_SCHEME) == "https" ? Scheme::https : Scheme::http;
}

}  // namespace fetcher
