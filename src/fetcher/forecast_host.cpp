/*
 * Hands out the build's FORECAST_HOST value; building without it fails.
 */
#include "fetcher/forecast_host.h"

#ifndef FORECAST_HOST
#error "FORECAST_HOST must name the forecast service host"
#endif

namespace fetcher {

std::string_view forecast_host() {
  return FORECAST_HOST;
}

}  // namespace fetcher
