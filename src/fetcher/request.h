#pragma once

#include <array>
#include <string>
#include <string_view>

#include "fetcher/forecast_host.h"

namespace fetcher {

// The ZIP code as it may stand in a URI query: bytes that may not stand
// there (controls, the blank, bytes above 0x7E and " # % < > \ ^ ` { | })
// are percent-encoded with upper-case hex; all others, & and = included,
// go as they are.
std::string encode_query_value(std::string_view value);

// "http://HOST/cgi-bin/findweather/getForecast?query=ZIP&brivaneSelect=WEATHER",
// or "https://..." for the https scheme.
std::string forecast_url(std::string_view host, std::string_view zip, Scheme scheme = Scheme::http);

// The four lines of the HTTP/1.0 request, each ending in CR LF; the last is
// the empty line that ends the header. The URL and the Referer line carry
// the scheme.
std::array<std::string, 4> request_lines(std::string_view host, std::string_view zip,
                                         Scheme scheme = Scheme::http);

}  // namespace fetcher
