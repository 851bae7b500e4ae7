/*
 * Decides whether the program reaches the service host directly, through an HTTP proxy, or not at
 * all. read_proxy_environment collects the raw settings, and choose_route tests the exceptions
 * before it has parse_proxy_setting take the proxy apart. The parser works on views into the
 * caller's text and copies only the host and the credentials into its result. An empty optional
 * means that the text was refused, and choose_route turns that into the unusable kind.
 * proxy_authorization_line is a separate step that turns the parsed credentials into a header
 * line.
 */
#include "fetcher/proxy_route.h"

#include <algorithm>
#include <initializer_list>

namespace fetcher {

namespace {

// The longest host name that the name system takes, in its written form.
constexpr std::size_t host_limit = 253;

constexpr std::string_view line_end = "\r\n";

// Callers cast to unsigned char first: where char is signed, a byte above 0x7F would be negative
// and pass for a control.
bool is_control_or_blank(unsigned char byte) {
  return byte <= 0x20 || byte == 0x7F;
}

bool is_control(unsigned char byte) {
  return byte < 0x20 || byte == 0x7F;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  const char l = lower(c);
  if (l >= 'a' && l <= 'f') return l - 'a' + 10;
  return -1;
}

// A dotted IPv4 address of four decimal parts of 0 to 255, as a number.
std::optional<std::uint32_t> ipv4_address(std::string_view text) {
  std::uint32_t address = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (text.empty() || text.front() != '.') return std::nullopt;
      text.remove_prefix(1);
    }
    std::size_t digits = 0;
    unsigned value = 0;
    while (digits < text.size() && is_digit(text[digits]) && digits < 3) {
      value = value * 10 + static_cast<unsigned>(text[digits] - '0');
      ++digits;
    }
    if (digits == 0 || value > 255) return std::nullopt;
    text.remove_prefix(digits);
    address = (address << 8) | value;
  }
  if (!text.empty()) return std::nullopt;
  return address;
}

// A host name as the lookups take it: labels of letters, digits, "-" and "_"
// between single dots, with at most one dot at the end.
bool is_host_name(std::string_view host) {
  if (host.empty() || host.size() > host_limit) return false;
  if (host.back() == '.') host.remove_suffix(1);
  if (host.empty()) return false;
  // Starting as if after a dot makes a leading dot fail the same test as a double one.
  char previous = '.';
  for (const char c : host) {
    const char l = lower(c);
    const bool allowed = (l >= 'a' && l <= 'z') || is_digit(c) || c == '-' || c == '_' || c == '.';
    if (!allowed || (c == '.' && previous == '.')) return false;
    previous = c;
  }
  return previous != '.';
}

// A port of 1 to 65535 in decimal digits.
std::optional<std::uint16_t> port_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Tested after each digit, so a long run of digits is refused before value can overflow.
    if (value > 65535) return std::nullopt;
  }
  if (value == 0) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// "user[:password]", decoded and joined as Basic credentials take them.
std::optional<std::string> credentials_of(std::string_view user_info) {
  const std::size_t colon = user_info.find(':');
  const std::string_view raw_user = user_info.substr(0, colon);
  const std::string_view raw_password =
      colon == std::string_view::npos ? std::string_view() : user_info.substr(colon + 1);
  std::optional<std::string> user = percent_decode(raw_user);
  std::optional<std::string> password = percent_decode(raw_password);
  if (!user || !password || user->empty()) return std::nullopt;
  // A colon in the user would move the split that the proxy makes.
  if (user->find(':') != std::string::npos) return std::nullopt;
  // parse_proxy_setting saw only the raw text, so a control byte written as an escape, such as
  // %0D, shows up only after decoding.
  for (const std::string* part : {&*user, &*password}) {
    for (const char c : *part) {
      if (is_control(static_cast<unsigned char>(c))) return std::nullopt;
    }
  }
  return *user + ":" + *password;
}

// The value after a leading "scheme://", or the whole value when it has no
// scheme; nothing for any scheme but http.
std::optional<std::string_view> without_scheme(std::string_view value) {
  const std::size_t separator = value.find("://");
  if (separator == std::string_view::npos) return value;
  if (!equal_ignoring_case(value.substr(0, separator), "http")) return std::nullopt;
  return value.substr(separator + 3);
}

// The host with a trailing dot taken off, for comparing names.
std::string_view bare_name(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  return name;
}

std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

bool entry_names(std::string_view entry, std::string_view host) {
  if (entry == "*") return true;
  const std::optional<std::uint32_t> host_address = ipv4_address(host);
  const std::optional<std::uint32_t> entry_address = ipv4_address(entry);
  // An address names only the host written as that address; a host written
  // as an address is named by nothing else (no suffix of it is a domain).
  if (host_address || entry_address) return host_address && entry_address == host_address;
  if (!entry.empty() && entry.front() == '.') entry.remove_prefix(1);
  entry = bare_name(entry);
  host = bare_name(host);
  // The size test also keeps the subtraction in the next line from wrapping below zero.
  if (entry.empty() || entry.size() > host.size()) return false;
  if (!equal_ignoring_case(host.substr(host.size() - entry.size()), entry)) return false;
  return host.size() == entry.size() || host[host.size() - entry.size() - 1] == '.';
}

// The order of the names is their priority: the first value that is not empty wins, and the later
// names are not read.
std::string first_set(platform::Process& process, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    std::string value = process.environment_variable(name);
    if (!value.empty()) return value;
  }
  return {};
}

}  // namespace

std::optional<ProxySetting> parse_proxy_setting(std::string_view value) {
  for (const char c : value) {
    if (is_control_or_blank(static_cast<unsigned char>(c))) return std::nullopt;
  }
  const std::optional<std::string_view> rest = without_scheme(value);
  if (!rest) return std::nullopt;

  // The authority ends where a path, a query or a fragment begins; only a
  // lone "/" may follow it.
  const std::size_t end = rest->find_first_of("/?#");
  const std::string_view authority = rest->substr(0, end);
  // The npos test has to come first, because substr throws when it starts past the end.
  if (end != std::string_view::npos && rest->substr(end) != "/") return std::nullopt;

  ProxySetting setting;
  std::string_view host_port = authority;
  // The last "@" divides, so a raw "@" in the password stays with the credentials.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    std::optional<std::string> credentials = credentials_of(authority.substr(0, at));
    if (!credentials) return std::nullopt;
    setting.credentials = std::move(*credentials);
    host_port = authority.substr(at + 1);
  }
  // The first colon divides, so an IPv6 address in brackets leaves a port text that port_number
  // refuses. A colon with nothing after it is refused too.
  const std::size_t colon = host_port.find(':');
  const std::string_view host = host_port.substr(0, colon);
  if (colon != std::string_view::npos) {
    const std::optional<std::uint16_t> port = port_number(host_port.substr(colon + 1));
    if (!port) return std::nullopt;
    setting.port = *port;
  }
  if (!is_host_name(host)) return std::nullopt;
  setting.host = host;
  return setting;
}

bool no_proxy_names(std::string_view list, std::string_view host) {
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    const std::string_view entry = trimmed(list.substr(0, comma));
    if (!entry.empty() && entry_names(entry, host)) return true;
    // The last entry has no comma after it. Without this break, npos + 1 would wrap to 0, nothing
    // would be removed and the loop would not end.
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded += text[i];
      continue;
    }
    // Both digits must lie inside the text: "%4" stops here, while "%41" goes on and gives 4 * 16
    // + 1, the letter "A".
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex_value(text[i + 1]);
    const int low = hex_value(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    decoded += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return decoded;
}

// Three bytes make a 24-bit group that is read as four 6-bit indexes, highest first. Missing bytes
// count as zero, and a group of count bytes yields count + 1 letters, the rest being "=". So "a:b"
// becomes "YTpi" and "a:" becomes "YTo=".
std::string base64_encode(std::string_view bytes) {
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string encoded;
  encoded.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t count = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      const auto byte = k < count ? static_cast<unsigned char>(bytes[i + k]) : 0u;
      group = (group << 8) | byte;
    }
    for (std::size_t k = 0; k < 4; ++k) {
      encoded += k <= count ? alphabet[(group >> (18 - 6 * k)) & 0x3F] : '=';
    }
  }
  return encoded;
}

// The line brings its own CR LF, and no credentials give no text at all, so a caller can append
// the result unconditionally without ending the header early.
std::string proxy_authorization_line(std::string_view credentials) {
  if (credentials.empty()) return {};
  std::string line = "Proxy-Authorization: Basic ";
  line += base64_encode(credentials);
  line += line_end;
  return line;
}

ProxyEnvironment read_proxy_environment(platform::Process& process, bool https) {
  ProxyEnvironment environment;
  environment.proxy =
      https ? first_set(process, {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            : first_set(process, {"http_proxy", "all_proxy", "ALL_PROXY"});
  environment.exceptions = first_set(process, {"no_proxy", "NO_PROXY"});
  return environment;
}

ServiceRoute choose_route(const ProxyEnvironment& environment, std::string_view service_host) {
  ServiceRoute route;
  // The exceptions come before the parsing, so a malformed proxy setting does no harm to a host
  // that they name.
  if (environment.proxy.empty() || no_proxy_names(environment.exceptions, service_host)) {
    return route;
  }
  std::optional<ProxySetting> setting = parse_proxy_setting(environment.proxy);
  if (!setting) {
    // A setting that is present but refused must not fall back to a direct connection; route.proxy
    // keeps its defaults here.
    route.kind = ServiceRoute::Kind::unusable;
    return route;
  }
  route.kind = ServiceRoute::Kind::proxy;
  route.proxy = std::move(*setting);
  return route;
}

}  // namespace fetcher
