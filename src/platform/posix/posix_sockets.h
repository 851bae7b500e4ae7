#pragma once

#include "platform/posix/system.h"
#include "platform/sockets.h"

namespace platform::posix {

// BSD sockets behind the socket seam.
class PosixSockets final : public Sockets {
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

  // The last socket call of this thread that failed, by name and errno, for
  // a test or a log: last_error() gives its errno alone.
  static SystemError last_failure();
};

}  // namespace platform::posix
