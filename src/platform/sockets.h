#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

using Socket = std::intptr_t;

inline constexpr Socket invalid_socket = -1;

// The platform's socket error for an operation already in progress.
extern const int socket_error_in_progress;

// A select() interval: whole seconds and microseconds. The microseconds may
// be 1,000,000 or more; the backend carries the excess into the seconds.
struct WaitInterval {
  std::uint32_t seconds = 0;
  std::uint32_t microseconds = 0;
};

enum class WaitResult : std::uint8_t { ready, timed_out, failed };

// Outgoing IPv4 TCP, one primitive per socket call. A call that fails leaves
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
  [[nodiscard]] virtual bool host_address(const char* host, std::uint32_t& address) = 0;

  [[nodiscard]] virtual Socket open_tcp_socket() = 0;
  [[nodiscard]] virtual bool set_no_linger(Socket socket) = 0;

  // Writes the local host name, zero-terminated, into `buffer`.
  [[nodiscard]] virtual bool local_host_name(char* buffer, std::size_t size) = 0;

  [[nodiscard]] virtual bool connect_ipv4(Socket socket, std::uint32_t address,
                                          std::uint16_t port) = 0;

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
