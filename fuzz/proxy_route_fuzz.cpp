// Fuzzes the proxy setting and the no_proxy list, which come from the
// environment: the input up to its first line feed is the setting, the rest
// the list.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "check.h"
#include "fetcher/proxy_route.h"

namespace {

constexpr std::string_view base64_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool is_control(unsigned char byte) {
  return byte < 0x20 || byte == 0x7F;
}

// Reverses Base64 with padding; nothing for a text that is not such.
std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    std::uint32_t group = 0;
    int padding = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = text[i + k];
      std::uint32_t value = 0;
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        ++padding;
      } else {
        const std::size_t at = base64_alphabet.find(c);
        if (at == std::string_view::npos || padding > 0) return std::nullopt;
        value = static_cast<std::uint32_t>(at);
      }
      group = (group << 6) | value;
    }
    for (int k = 0; k < 3 - padding; ++k) {
      bytes += static_cast<char>((group >> (16 - 8 * k)) & 0xFF);
    }
  }
  return bytes;
}

// Every byte as an escape, so that any bytes may stand in a setting.
std::string escape_all(std::string_view bytes) {
  constexpr std::string_view hex = "0123456789abcdef";
  std::string escaped;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    escaped += '%';
    escaped += hex[byte >> 4];
    escaped += hex[byte & 0x0F];
  }
  return escaped;
}

std::string upper(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return result;
}

void check_setting(std::string_view value, const fetcher::ProxySetting& setting) {
  // A setting that is used holds no control byte and no blank at all.
  for (const char c : value) {
    FUZZ_CHECK(!is_control(static_cast<unsigned char>(c)) && c != ' ');
  }
  FUZZ_CHECK(!setting.host.empty() && setting.host.size() <= 253);
  // A name, or an IPv6 address (hex digits, colons, the dots of a last
  // IPv4 part) with perhaps a zone after a "%".
  const bool ipv6 = setting.host.find(':') != std::string::npos;
  const std::size_t zone = ipv6 ? setting.host.find('%') : std::string::npos;
  for (std::size_t i = 0; i < setting.host.size(); ++i) {
    const char c = setting.host[i];
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    const bool named = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '.';
    if (!ipv6) {
      FUZZ_CHECK(named);
    } else if (zone == std::string::npos || i < zone) {
      FUZZ_CHECK(hex || c == ':' || c == '.');
    } else if (i > zone) {
      FUZZ_CHECK(named || c == '~');
    }
  }
  FUZZ_CHECK(setting.port >= 1);

  const std::string line = fetcher::proxy_authorization_line(setting.credentials);
  if (setting.credentials.empty()) {
    FUZZ_CHECK(line.empty());
  } else {
    // user ":" password, the user not empty and without a colon, and no
    // control byte on either side; on the wire only Base64 of them.
    const std::size_t colon = setting.credentials.find(':');
    FUZZ_CHECK(colon != std::string::npos && colon > 0);
    for (const char c : setting.credentials) FUZZ_CHECK(!is_control(static_cast<unsigned char>(c)));
    constexpr std::string_view head = "Proxy-Authorization: Basic ";
    FUZZ_CHECK(fuzz::starts_with(line, head) && fuzz::ends_with(line, "\r\n"));
    const std::string_view encoded =
        std::string_view(line).substr(head.size(), line.size() - head.size() - 2);
    const std::optional<std::string> decoded = base64_decode(encoded);
    FUZZ_CHECK(decoded.has_value() && *decoded == setting.credentials);
  }

  // The same proxy written out again, every credential byte escaped, is
  // read back as the same proxy.
  std::string written = "http://";
  if (!setting.credentials.empty()) {
    const std::size_t colon = setting.credentials.find(':');
    written += escape_all(setting.credentials.substr(0, colon)) + ":" +
               escape_all(setting.credentials.substr(colon + 1)) + "@";
  }
  if (ipv6) {
    written += "[" + setting.host.substr(0, zone);
    if (zone != std::string::npos) written += "%25" + setting.host.substr(zone + 1);
    written += "]";
  } else {
    written += setting.host;
  }
  written += ":" + std::to_string(setting.port) + "/";
  const std::optional<fetcher::ProxySetting> again = fetcher::parse_proxy_setting(written);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->host == setting.host && again->port == setting.port &&
             again->credentials == setting.credentials);
}

void check_exceptions(std::string_view list, std::string_view host) {
  const bool names = fetcher::no_proxy_names(list, host);
  // Letters match in either case; a star names every host; an empty list
  // names none; one more entry adds what it names and takes nothing away.
  FUZZ_CHECK(fetcher::no_proxy_names(upper(list), host) == names);
  FUZZ_CHECK(fetcher::no_proxy_names(list, upper(host)) == names);
  FUZZ_CHECK(fetcher::no_proxy_names(std::string(list) + ",*", host));
  FUZZ_CHECK(!fetcher::no_proxy_names("", host));
  FUZZ_CHECK(fetcher::no_proxy_names(std::string(list) + ",other.invalid", host) ==
             (names || fetcher::no_proxy_names("other.invalid", host)));
  // A host names itself (every host checked here is one that a setting
  // may name).
  FUZZ_CHECK(fetcher::no_proxy_names(host, host));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\n');
  const std::string_view value = input.substr(0, split);
  const std::string_view list =
      split == std::string_view::npos ? std::string_view() : input.substr(split + 1);

  const std::optional<fetcher::ProxySetting> setting = fetcher::parse_proxy_setting(value);
  if (setting) check_setting(value, *setting);

  check_exceptions(list, "forecast.example.net");
  check_exceptions(list, "127.0.0.1");
  if (setting) check_exceptions(list, setting->host);

  // Escaping every byte and decoding gives the bytes back.
  const std::optional<std::string> decoded = fetcher::percent_decode(escape_all(input));
  FUZZ_CHECK(decoded.has_value() && *decoded == input);
  const std::string encoded = fetcher::base64_encode(input);
  FUZZ_CHECK(encoded.size() == (size + 2) / 3 * 4);
  FUZZ_CHECK(base64_decode(encoded) == std::optional<std::string>(input));
  return 0;
}
