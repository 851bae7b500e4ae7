/*
 * Builds the text of the HTTP request for a forecast. request_lines puts the URL from forecast_url
 * into the GET line, and only the ZIP code is percent-encoded on the way; the host goes in as
 * given.
 */
#include "fetcher/request.h"

namespace fetcher {

namespace {

constexpr std::string_view line_end = "\r\n";

// "%" is in the set, so text that is already encoded is encoded again: "%20" becomes "%2520".
bool needs_encoding(unsigned char byte) {
  if (byte <= 0x20 || byte >= 0x7F) return true;
  return std::string_view("\"#%<>\\^`{|}").find(static_cast<char>(byte)) != std::string_view::npos;
}

}  // namespace

std::string encode_query_value(std::string_view value) {
  constexpr std::string_view hex = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(value.size());
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (needs_encoding(byte)) {
      encoded += '%';
      // The high half of the byte comes first: a blank, 0x20, gives "%20".
      encoded += hex[byte >> 4];
      encoded += hex[byte & 0x0F];
    } else {
      encoded += c;
    }
  }
  return encoded;
}

std::string forecast_url(std::string_view host, std::string_view zip, Scheme scheme) {
  std::string url(scheme_name(scheme));
  url += "://";
  url += host;
  url += "/cgi-bin/findweather/getForecast?query=";
  url += encode_query_value(zip);
  url += "&brivaneSelect=WEATHER";
  return url;
}

// The GET line carries the whole URL, scheme and host included, which is the form that an HTTP
// proxy needs. The lines must be sent in array order, since the empty one ends the header.
std::array<std::string, 4> request_lines(std::string_view host, std::string_view zip,
                                         Scheme scheme) {
  std::string get = "GET " + forecast_url(host, zip, scheme) + " HTTP/1.0";
  get += line_end;
  std::string referer = "Referer: ";
  referer += scheme_name(scheme);
  referer += "://";
  referer += host;
  referer += "/";
  referer += line_end;
  std::string agent = "User-Agent: Brivane for Windows v1.00";
  agent += line_end;
  return {get, referer, agent, std::string(line_end)};
}

}  // namespace fetcher
