#pragma once

#include <string_view>

#include "fetcher/byte_buffer.h"
#include "fetcher/run_context.h"

namespace fetcher {

// Opens the connection to the forecast service, or to the HTTP proxy that
// the environment names for it, sends the request for `zip` and gathers the
// whole answer into `response`, showing the progress rows and the byte
// count. False when the connection could not be opened or the proxy setting
// cannot be used: the run then ends with the alert sound and the error row.
bool fetch_forecast(RunContext& run, std::string_view host, std::string_view zip,
                    ByteBuffer& response);

}  // namespace fetcher
