// Fuzzes the encoding of the ZIP code into the request lines.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "check.h"
#include "fetcher/request.h"

namespace {

constexpr std::string_view host = "forecast.example.net";

std::optional<int> hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;  // lower case is never produced
}

// Undoes the percent-encoding; nothing when an escape is malformed.
std::optional<std::string> decode(std::string_view encoded) {
  std::string decoded;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] != '%') {
      decoded += encoded[i];
      continue;
    }
    if (i + 2 >= encoded.size()) return std::nullopt;
    const auto high = hex_value(encoded[i + 1]);
    const auto low = hex_value(encoded[i + 2]);
    if (!high || !low) return std::nullopt;
    decoded += static_cast<char>(*high * 16 + *low);
    i += 2;
  }
  return decoded;
}

bool may_stand_in_query(unsigned char byte) {
  return byte > 0x20 && byte < 0x7F &&
         std::string_view("\"#<>\\^`{|}").find(byte) == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view zip(reinterpret_cast<const char*>(data), size);
  const std::string encoded = fetcher::encode_query_value(zip);

  std::size_t escapes = 0;
  for (const char c : encoded) {
    const auto byte = static_cast<unsigned char>(c);
    // Only bytes that may stand in a query, and % only to start an escape.
    FUZZ_CHECK(byte == '%' || may_stand_in_query(byte));
    if (byte == '%') ++escapes;
  }
  const std::optional<std::string> decoded = decode(encoded);
  FUZZ_CHECK(decoded.has_value());
  FUZZ_CHECK(*decoded == zip);
  // Bytes that may stand go as they are; every other costs two more.
  std::size_t needing = 0;
  for (const char c : zip) {
    if (c == '%' || !may_stand_in_query(static_cast<unsigned char>(c))) ++needing;
  }
  FUZZ_CHECK(escapes == needing);
  FUZZ_CHECK(encoded.size() == zip.size() + 2 * needing);

  const auto lines = fetcher::request_lines(host, zip);
  const std::string url = fetcher::forecast_url(host, zip);
  FUZZ_CHECK(url == "http://" + std::string(host) + "/cgi-bin/findweather/getForecast?query=" +
                        encoded + "&brivaneSelect=WEATHER");
  FUZZ_CHECK(lines[0] == "GET " + url + " HTTP/1.0\r\n");
  FUZZ_CHECK(lines[1] == "Referer: http://" + std::string(host) + "/\r\n");
  FUZZ_CHECK(lines[2] == "User-Agent: Brivane for Windows v1.00\r\n");
  FUZZ_CHECK(lines[3] == "\r\n");
  // Whatever the ZIP code holds, the request line stays one line of three
  // words: no control byte but its line end, no blank inside the target.
  const std::string_view first = lines[0];
  for (std::size_t i = 0; i + 2 < first.size(); ++i) {
    FUZZ_CHECK(static_cast<unsigned char>(first[i]) >= 0x20);
    FUZZ_CHECK(static_cast<unsigned char>(first[i]) < 0x7F);
  }
  FUZZ_CHECK(first.find(' ') == 3);
  FUZZ_CHECK(first.find(' ', 4) == first.size() - 2 - 9);
  return 0;
}
