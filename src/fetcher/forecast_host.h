#pragma once

#include <string_view>

namespace fetcher {

// The forecast service host, fixed when the program is built.
std::string_view forecast_host();

}  // namespace fetcher
