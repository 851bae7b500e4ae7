#pragma once

#include <string_view>

#include "fetcher/byte_buffer.h"
#include "fetcher/run_context.h"

namespace fetcher {

// Opens the connection to the forecast service, or to the HTTP proxy that
// the environment names for it, sends the request for `zip` and gathers the
// whole answer into `response`, showing the progress rows and the byte
// count. False when nothing was sent: the proxy setting cannot be used,
// there was no memory for the request, or the connection could not be
// opened. The run has then ended with the alert sound and the error row.
// In an https build a proxy that refuses the tunnel is no such case: its
// answer is in `response`, to be saved, and the error state holds 70.
bool fetch_forecast(RunContext& run, std::string_view host, std::string_view zip,
                    ByteBuffer& response);

}  // namespace fetcher
