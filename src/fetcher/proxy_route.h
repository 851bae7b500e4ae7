#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process.h"

namespace fetcher {

// The port of a proxy whose setting names none: the one that the usual
// command-line fetchers take for an HTTP proxy.
inline constexpr std::uint16_t default_proxy_port = 1080;

// An HTTP proxy as a setting names it.
struct ProxySetting {
  // Looked up as the service host would be: a name or an IPv4 address.
  std::string host;
  std::uint16_t port = default_proxy_port;
  // "user:password", percent-decoded; empty when the setting names no user.
  std::string credentials;
};

// The proxy that a setting names, in either of its forms:
//
//   http://[user[:password]@]host[:port][/]   (the scheme in any case)
//   host[:port]
//
// Nothing when the program cannot use it: another scheme (https://,
// socks5://...), a port that is not a number from 1 to 65535, a host that is
// neither a name nor an IPv4 address (an IPv6 address in brackets, say), a
// path, query or fragment after the host, a "%" not followed by two hex
// digits, an empty user, a user with a ":" once decoded, or a control byte or
// blank anywhere, raw or decoded.
std::optional<ProxySetting> parse_proxy_setting(std::string_view value);

// Whether a no_proxy list names the host: a comma-separated list of host
// names, domain suffixes (with or without a leading dot: "example.net" and
// ".example.net" both name example.net and every host under it), IPv4
// addresses (which name only a host written as that address) and "*" (every
// host). Blanks around the entries are passed over; letters match in either
// case.
bool no_proxy_names(std::string_view list, std::string_view host);

// The bytes that "%XX" escapes stand for, the other bytes as they are;
// nothing when a "%" is not followed by two hex digits.
std::optional<std::string> percent_decode(std::string_view text);

// Base64 with padding (RFC 4648), as Basic credentials are sent.
std::string base64_encode(std::string_view bytes);

// "Proxy-Authorization: Basic <base64 of the credentials>" and CR LF; the
// empty text when there are no credentials.
std::string proxy_authorization_line(std::string_view credentials);

// The environment variables that decide the route, read in this order: the
// proxy is http_proxy, or when that is unset all_proxy, then ALL_PROXY; the
// exceptions are no_proxy, or when that is unset NO_PROXY. An empty variable
// counts as unset. HTTP_PROXY in upper case is never read: a web server's
// CGI environment sets it from the Proxy header of the request that it
// serves, so honouring it would let any caller of such a script redirect the
// program.
struct ProxyEnvironment {
  std::string proxy;
  std::string exceptions;
};

// Reads the variables above from the process's environment. Throws
// std::bad_alloc when there is no memory for a value.
// An https build reads https_proxy, then HTTPS_PROXY, then all_proxy and
// ALL_PROXY, as the usual command-line fetchers do for an https URL (no CGI
// variable is named HTTPS_...).
ProxyEnvironment read_proxy_environment(platform::Process& process, bool https = false);

// Where the program connects for the service host.
struct ServiceRoute {
  enum class Kind : std::uint8_t {
    direct,    // to the service host itself
    proxy,     // to the proxy in `proxy`, which takes the same request
    unusable,  // nowhere: the proxy setting cannot be used
  };
  Kind kind = Kind::direct;
  ProxySetting proxy;
};

// The route for the service host. A host that the exceptions name is reached
// directly whatever the proxy setting holds; otherwise a proxy setting is
// used, or refused as unusable, never passed over.
ServiceRoute choose_route(const ProxyEnvironment& environment, std::string_view service_host);

}  // namespace fetcher
