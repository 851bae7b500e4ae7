#pragma once

#include "platform/sockets.h"
#include "platform/win32/win32_api.h"

namespace platform::win32 {

// The select() time-out for a seam interval: microseconds of a million or more
// are carried into the seconds, since Windows Sockets refuses them.
timeval to_timeval(WaitInterval interval);

// Windows Sockets 2 behind the socket seam.
class Win32Sockets final : public Sockets {
 public:
  bool startup(std::uint16_t version, std::uint16_t& granted) override;
  void cleanup() override;
  int last_error() override;
  bool service_port(const char* service, const char* protocol, std::uint16_t& port) override;
  bool host_addresses(const char* host, HostAddresses& found) override;
  Socket open_tcp_socket(AddressFamily family) override;
  bool set_no_linger(Socket socket) override;
  bool local_host_name(char* buffer, std::size_t size) override;
  ConnectStart start_connect(Socket socket, const HostAddress& address,
                             std::uint16_t port) override;
  WaitResult wait_connects(std::span<const Socket> sockets, std::optional<WaitInterval> interval,
                           std::span<bool> finished) override;
  bool connect_result(Socket socket) override;
  WaitResult wait_writable(Socket socket, WaitInterval interval) override;
  WaitResult wait_readable(Socket socket, WaitInterval interval) override;
  std::int64_t send_bytes(Socket socket, const std::uint8_t* bytes, std::size_t count) override;
  std::int64_t receive_bytes(Socket socket, std::uint8_t* buffer, std::size_t size) override;
  void close_socket(Socket socket) override;
};

}  // namespace platform::win32
