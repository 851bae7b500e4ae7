#include "platform/win32/win32_sockets.h"

#include <algorithm>
#include <climits>
#include <cstring>

const int platform::socket_error_in_progress = WSAEINPROGRESS;
// What getaddrinfo's EAI_MEMORY is in Windows Sockets.
const int platform::socket_error_out_of_memory = WSA_NOT_ENOUGH_MEMORY;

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

bool set_non_blocking(SOCKET socket, bool non_blocking) {
  u_long mode = non_blocking ? 1 : 0;
  return ioctlsocket(socket, FIONBIO, &mode) != SOCKET_ERROR;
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

bool Win32Sockets::host_addresses(const char* host, HostAddresses& found) {
  addrinfo hints{};
  // Both families, and no AI_ADDRCONFIG, which would count a loopback
  // address as none.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* list = nullptr;
  const int result = getaddrinfo(host, nullptr, &hints, &list);
  if (result != 0) {
    // getaddrinfo's failures are Windows Sockets errors; it sets the last
    // error too, but says it only in its result.
    WSASetLastError(result);
    return false;
  }
  found.count = 0;
  for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
    if (found.count == found.entries.size()) break;
    if (entry->ai_addr == nullptr) continue;
    HostAddress& address = found.entries[found.count];
    address = HostAddress{};
    if (entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(sockaddr_in)) {
      sockaddr_in ipv4{};
      std::memcpy(&ipv4, entry->ai_addr, sizeof ipv4);
      address.family = AddressFamily::ipv4;
      std::memcpy(address.bytes.data(), &ipv4.sin_addr, sizeof ipv4.sin_addr);
      ++found.count;
    } else if (entry->ai_family == AF_INET6 && entry->ai_addrlen >= sizeof(sockaddr_in6)) {
      sockaddr_in6 ipv6{};
      std::memcpy(&ipv6, entry->ai_addr, sizeof ipv6);
      address.family = AddressFamily::ipv6;
      std::memcpy(address.bytes.data(), &ipv6.sin6_addr, sizeof ipv6.sin6_addr);
      address.scope_id = ipv6.sin6_scope_id;
      ++found.count;
    }
  }
  freeaddrinfo(list);
  if (found.count == 0) {
    WSASetLastError(WSAHOST_NOT_FOUND);
    return false;
  }
  return true;
}

Socket Win32Sockets::open_tcp_socket(AddressFamily family) {
  return seam_socket(
      socket(family == AddressFamily::ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP));
}

bool Win32Sockets::set_no_linger(Socket socket) {
  const int on = 1;
  return setsockopt(native_socket(socket), SOL_SOCKET, SO_DONTLINGER,
                    reinterpret_cast<const char*>(&on), sizeof on) == 0;
}

bool Win32Sockets::local_host_name(char* buffer, std::size_t size) {
  return gethostname(buffer, call_size(size)) == 0;
}

ConnectStart Win32Sockets::start_connect(Socket socket, const HostAddress& address,
                                         std::uint16_t port) {
  const SOCKET native = native_socket(socket);
  if (!set_non_blocking(native, true)) return ConnectStart::failed;
  sockaddr_storage peer{};
  int length = 0;
  if (address.family == AddressFamily::ipv6) {
    sockaddr_in6 ipv6{};
    ipv6.sin6_family = AF_INET6;
    ipv6.sin6_port = port;
    std::memcpy(&ipv6.sin6_addr, address.bytes.data(), sizeof ipv6.sin6_addr);
    ipv6.sin6_scope_id = address.scope_id;
    std::memcpy(&peer, &ipv6, sizeof ipv6);
    length = sizeof ipv6;
  } else {
    sockaddr_in ipv4{};
    ipv4.sin_family = AF_INET;
    ipv4.sin_port = port;
    std::memcpy(&ipv4.sin_addr, address.bytes.data(), sizeof ipv4.sin_addr);
    static_assert(sizeof ipv4 == 16);
    std::memcpy(&peer, &ipv4, sizeof ipv4);
    length = sizeof ipv4;
  }
  if (connect(native, reinterpret_cast<const sockaddr*>(&peer), length) == 0) {
    return set_non_blocking(native, false) ? ConnectStart::connected : ConnectStart::failed;
  }
  return WSAGetLastError() == WSAEWOULDBLOCK ? ConnectStart::in_progress : ConnectStart::failed;
}

WaitResult Win32Sockets::wait_connects(std::span<const Socket> sockets,
                                       std::optional<WaitInterval> interval,
                                       std::span<bool> finished) {
  // A connect that succeeds makes its socket writable; one that fails puts
  // it among the exceptions.
  fd_set writable;
  fd_set failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  const std::size_t count =
      std::min({sockets.size(), finished.size(), static_cast<std::size_t>(FD_SETSIZE)});
  for (std::size_t i = 0; i < count; ++i) {
    FD_SET(native_socket(sockets[i]), &writable);
    FD_SET(native_socket(sockets[i]), &failed);
  }
  timeval timeout{};
  if (interval) timeout = to_timeval(*interval);
  // The first argument is ignored by Windows Sockets.
  const int ready = select(0, nullptr, &writable, &failed, interval ? &timeout : nullptr);
  if (ready == SOCKET_ERROR) return WaitResult::failed;
  bool any = false;
  for (std::size_t i = 0; i < count; ++i) {
    const SOCKET native = native_socket(sockets[i]);
    finished[i] = FD_ISSET(native, &writable) || FD_ISSET(native, &failed);
    any = any || finished[i];
  }
  return any ? WaitResult::ready : WaitResult::timed_out;
}

bool Win32Sockets::connect_result(Socket socket) {
  const SOCKET native = native_socket(socket);
  int error = 0;
  int length = sizeof error;
  if (getsockopt(native, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) ==
      SOCKET_ERROR) {
    return false;
  }
  if (error != 0) {
    WSASetLastError(error);
    return false;
  }
  return set_non_blocking(native, false);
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
