#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace platform {

using Socket = std::intptr_t;

inline constexpr Socket invalid_socket = -1;

// The platform's socket error for an operation already in progress.
extern const int socket_error_in_progress;

// The platform's socket error for a call that found no memory, a name
// look-up's included.
extern const int socket_error_out_of_memory;

enum class AddressFamily : std::uint8_t { ipv4, ipv6 };

// One address of a host, without a port: the bytes in network byte order
// (an IPv4 address in the first four), and for an IPv6 address the zone of
// a link-local one.
struct HostAddress {
  AddressFamily family = AddressFamily::ipv4;
  std::array<std::uint8_t, 16> bytes{};
  std::uint32_t scope_id = 0;

  friend bool operator==(const HostAddress&, const HostAddress&) = default;
};

// Every address a look-up found, in the order the resolver gave them. A
// name with more addresses than this is reached through its first ones: a
// list on the stack keeps the look-up free of the heap, and 64 attempts a
// quarter of a second apart already take 16 s.
inline constexpr std::size_t most_host_addresses = 64;
struct HostAddresses {
  std::array<HostAddress, most_host_addresses> entries{};
  std::size_t count = 0;
};

// How a non-blocking connect began.
enum class ConnectStart : std::uint8_t { connected, in_progress, failed };

// A select() interval: whole seconds and microseconds. The microseconds may
// be 1,000,000 or more; the backend carries the excess into the seconds.
struct WaitInterval {
  std::uint32_t seconds = 0;
  std::uint32_t microseconds = 0;
};

enum class WaitResult : std::uint8_t { ready, timed_out, failed };

// Outgoing TCP over IPv4 and IPv6, one primitive per socket call. A call that fails leaves
// its reason for last_error(). Ports and addresses are in network byte order.
class Sockets {
 public:
  virtual ~Sockets() = default;

  // Starts the socket library asking for `version` (major in the low byte);
  // reports the version it grants.
  [[nodiscard]] virtual bool startup(std::uint16_t version, std::uint16_t& granted) = 0;
  virtual void cleanup() = 0;

  // The last socket error of this thread, as the platform numbers it.
  [[nodiscard]] virtual int last_error() = 0;

  [[nodiscard]] virtual bool service_port(const char* service, const char* protocol,
                                          std::uint16_t& port) = 0;
  // Every address of `host`, of either family, in the resolver's order
  // (its RFC 6724 sorting); false when the name has none.
  [[nodiscard]] virtual bool host_addresses(const char* host, HostAddresses& found) = 0;

  [[nodiscard]] virtual Socket open_tcp_socket(AddressFamily family) = 0;
  [[nodiscard]] virtual bool set_no_linger(Socket socket) = 0;

  // Writes the local host name, zero-terminated, into `buffer`.
  [[nodiscard]] virtual bool local_host_name(char* buffer, std::size_t size) = 0;

  // Starts a connect that does not block: the socket is non-blocking from
  // here until connect_result() finds it connected.
  [[nodiscard]] virtual ConnectStart start_connect(Socket socket, const HostAddress& address,
                                                   std::uint16_t port) = 0;

  // Waits until at least one of `sockets`, each with a connect under way,
  // has finished it, either way, or the interval has passed (no interval:
  // no limit); `finished[i]` then tells about `sockets[i]`. A signal does
  // not end the wait early.
  [[nodiscard]] virtual WaitResult wait_connects(std::span<const Socket> sockets,
                                                 std::optional<WaitInterval> interval,
                                                 std::span<bool> finished) = 0;

  // The outcome of a connect that wait_connects() found finished: true when
  // the socket is connected, and then blocking again, as the sends and
  // receives expect; false with the connect's reason in last_error().
  [[nodiscard]] virtual bool connect_result(Socket socket) = 0;

  [[nodiscard]] virtual WaitResult wait_writable(Socket socket, WaitInterval interval) = 0;
  [[nodiscard]] virtual WaitResult wait_readable(Socket socket, WaitInterval interval) = 0;

  // The count of bytes taken or delivered, or -1 on failure. A receive of 0
  // means the peer has closed its side. A send never blocks: it takes what
  // the socket has room for at once, 0 when it has none, so that only the
  // bounded wait before it decides how long a peer that does not read may
  // hold the program.
  [[nodiscard]] virtual std::int64_t send_bytes(Socket socket, const std::uint8_t* bytes,
                                                std::size_t count) = 0;
  [[nodiscard]] virtual std::int64_t receive_bytes(Socket socket, std::uint8_t* buffer,
                                                   std::size_t size) = 0;

  virtual void close_socket(Socket socket) = 0;
};

}  // namespace platform
