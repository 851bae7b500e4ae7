#include "platform/win32/win32_sockets.h"

#include <algorithm>
#include <climits>
#include <cstring>

const int platform::socket_error_in_progress = WSAEINPROGRESS;

namespace platform::win32 {

namespace {

// Winsock counts bytes in an int; larger requests are cut to what one call
// can take, and the callers go on with the rest.
int call_size(std::size_t size) {
  return static_cast<int>(std::min<std::size_t>(size, static_cast<std::size_t>(INT_MAX)));
}

enum class Direction : std::uint8_t { read, write };

WaitResult wait_for(Socket socket, WaitInterval interval, Direction direction) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(native_socket(socket), &set);
  timeval timeout = to_timeval(interval);
  fd_set* readable = direction == Direction::read ? &set : nullptr;
  fd_set* writable = direction == Direction::write ? &set : nullptr;
  // The first argument is ignored by Windows Sockets.
  const int ready = select(0, readable, writable, nullptr, &timeout);
  if (ready == SOCKET_ERROR) return WaitResult::failed;
  if (ready == 0 || !FD_ISSET(native_socket(socket), &set)) return WaitResult::timed_out;
  return WaitResult::ready;
}

}  // namespace

timeval to_timeval(WaitInterval interval) {
  constexpr std::uint64_t per_second = 1'000'000;
  const std::uint64_t seconds =
      std::uint64_t{interval.seconds} + interval.microseconds / per_second;
  timeval result{};
  result.tv_sec = static_cast<long>(std::min<std::uint64_t>(seconds, LONG_MAX));
  result.tv_usec = static_cast<long>(interval.microseconds % per_second);
  return result;
}

bool Win32Sockets::startup(std::uint16_t version, std::uint16_t& granted) {
  WSADATA data{};
  if (WSAStartup(version, &data) != 0) return false;
  granted = data.wVersion;
  return true;
}

void Win32Sockets::cleanup() {
  WSACleanup();
}

int Win32Sockets::last_error() {
  return WSAGetLastError();
}

bool Win32Sockets::service_port(const char* service, const char* protocol, std::uint16_t& port) {
  const servent* entry = getservbyname(service, protocol);
  if (entry == nullptr) return false;
  // The entry's port is already in network byte order; it is kept as it is.
  port = static_cast<std::uint16_t>(entry->s_port);
  return true;
}

bool Win32Sockets::host_address(const char* host, std::uint32_t& address) {
  const hostent* entry = gethostbyname(host);
  if (entry == nullptr || entry->h_addr_list == nullptr || entry->h_addr_list[0] == nullptr) {
    return false;
  }
  std::memcpy(&address, entry->h_addr_list[0], sizeof address);
  return true;
}

Socket Win32Sockets::open_tcp_socket() {
  return seam_socket(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
}

bool Win32Sockets::set_no_linger(Socket socket) {
  const int on = 1;
  return setsockopt(native_socket(socket), SOL_SOCKET, SO_DONTLINGER,
                    reinterpret_cast<const char*>(&on), sizeof on) == 0;
}

bool Win32Sockets::local_host_name(char* buffer, std::size_t size) {
  return gethostname(buffer, call_size(size)) == 0;
}

bool Win32Sockets::connect_ipv4(Socket socket, std::uint32_t address, std::uint16_t port) {
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = port;
  peer.sin_addr.s_addr = address;
  static_assert(sizeof peer == 16);
  return connect(native_socket(socket), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0;
}

WaitResult Win32Sockets::wait_writable(Socket socket, WaitInterval interval) {
  return wait_for(socket, interval, Direction::write);
}

WaitResult Win32Sockets::wait_readable(Socket socket, WaitInterval interval) {
  return wait_for(socket, interval, Direction::read);
}

std::int64_t Win32Sockets::send_bytes(Socket socket, const std::uint8_t* bytes, std::size_t count) {
  // A send takes only what the socket accepts at once: a blocking send of
  // more than fits would wait, beyond the bounded wait before it, for as long
  // as the peer does not read. Windows Sockets has no per-call flag for that,
  // so the socket is non-blocking for this one call; connect and the waits
  // stay as they were.
  const SOCKET native = native_socket(socket);
  u_long non_blocking = 1;
  if (ioctlsocket(native, FIONBIO, &non_blocking) == SOCKET_ERROR) return -1;
  const int sent = send(native, reinterpret_cast<const char*>(bytes), call_size(count), 0);
  const int error = sent == SOCKET_ERROR ? WSAGetLastError() : 0;
  u_long blocking = 0;
  ioctlsocket(native, FIONBIO, &blocking);
  if (sent != SOCKET_ERROR) return sent;
  // No room at the moment: nothing taken, and the caller waits again.
  if (error == WSAEWOULDBLOCK) return 0;
  // The failure's reason, not that of switching back.
  WSASetLastError(error);
  return -1;
}

std::int64_t Win32Sockets::receive_bytes(Socket socket, std::uint8_t* buffer, std::size_t size) {
  const int received =
      recv(native_socket(socket), reinterpret_cast<char*>(buffer), call_size(size), 0);
  return received == SOCKET_ERROR ? -1 : received;
}

void Win32Sockets::close_socket(Socket socket) {
  closesocket(native_socket(socket));
}

}  // namespace platform::win32
