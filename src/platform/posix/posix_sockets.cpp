#include "platform/posix/posix_sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/posix/system.h"

const int platform::socket_error_in_progress = EINPROGRESS;
const int platform::socket_error_out_of_memory = ENOMEM;

namespace platform::posix {

namespace {

// This thread's last failing socket call, kept apart from errno so that later
// library calls cannot overwrite it. Socket errors are reported as the system
// numbers them.
thread_local SystemError saved_error;

// What a failed name lookup leaves: no operation in progress, just no entry.
constexpr int lookup_failed = ENOENT;

// One send or receive moves at most this much, so that the count always fits
// the system's signed result.
constexpr std::size_t largest_transfer = std::size_t{1} << 30;

// One wait sleeps at most this long; longer waits are made of several.
constexpr std::int64_t longest_poll_ms = 3'600'000;

bool fail(const SystemError& error) {
  saved_error = error;
  return false;
}

// A send takes only what the socket accepts at once: a blocking send of more
// than fits would wait inside the kernel, beyond the bounded wait before it,
// for as long as the peer does not read.
#if defined(MSG_NOSIGNAL)
constexpr int send_flags = MSG_NOSIGNAL | MSG_DONTWAIT;
#else
constexpr int send_flags = MSG_DONTWAIT;
#endif

// Waits until the socket is ready or the whole interval has passed. The
// seconds and microseconds become one deadline (microseconds beyond a second
// carry into the seconds), waited for in slices that the wait's time-out can
// hold. A signal does not end the wait early: a socket wait has nothing of
// its own to see to, so it goes on for the time that is left.
WaitResult wait_for(Socket socket, Direction direction, WaitInterval interval) {
  using Clock = std::chrono::steady_clock;
  const auto total =
      std::chrono::seconds(interval.seconds) + std::chrono::microseconds(interval.microseconds);
  const Clock::time_point deadline = Clock::now() + total;
  for (;;) {
    // Round up, so that a wait never ends before its interval has passed.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    const std::int64_t slice = std::clamp<std::int64_t>(left.count(), 0, longest_poll_ms);
    SystemError error;
    switch (wait_descriptor(descriptor(socket), direction, static_cast<int>(slice), Device::any,
                            error)) {
      case Readiness::ready:
        // An error or a hang-up makes the socket ready as select() counts it:
        // the next send or receive reports what happened.
        return WaitResult::ready;
      case Readiness::interrupted:
        continue;
      case Readiness::failed:
        fail(error);
        return WaitResult::failed;
      case Readiness::timed_out:
        break;
    }
    if (slice == 0 || Clock::now() >= deadline) return WaitResult::timed_out;
  }
}

// The socket address of `address` and `port`, and its length.
socklen_t socket_address(const HostAddress& address, std::uint16_t port, sockaddr_storage& out) {
  out = sockaddr_storage{};
  if (address.family == AddressFamily::ipv6) {
    sockaddr_in6 peer{};
    peer.sin6_family = AF_INET6;
    peer.sin6_port = port;
    std::memcpy(&peer.sin6_addr, address.bytes.data(), sizeof peer.sin6_addr);
    peer.sin6_scope_id = address.scope_id;
    std::memcpy(&out, &peer, sizeof peer);
    return sizeof peer;
  }
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = port;
  std::memcpy(&peer.sin_addr, address.bytes.data(), sizeof peer.sin_addr);
  std::memcpy(&out, &peer, sizeof peer);
  return sizeof peer;
}

// The address of a look-up's entry; false for a family the seam does not
// carry.
bool host_address_of(const addrinfo& entry, HostAddress& address) {
  if (entry.ai_addr == nullptr) return false;
  address = HostAddress{};
  if (entry.ai_family == AF_INET && entry.ai_addrlen >= sizeof(sockaddr_in)) {
    sockaddr_in ipv4{};
    std::memcpy(&ipv4, entry.ai_addr, sizeof ipv4);
    address.family = AddressFamily::ipv4;
    std::memcpy(address.bytes.data(), &ipv4.sin_addr, sizeof ipv4.sin_addr);
    return true;
  }
  if (entry.ai_family == AF_INET6 && entry.ai_addrlen >= sizeof(sockaddr_in6)) {
    sockaddr_in6 ipv6{};
    std::memcpy(&ipv6, entry.ai_addr, sizeof ipv6);
    address.family = AddressFamily::ipv6;
    std::memcpy(address.bytes.data(), &ipv6.sin6_addr, sizeof ipv6.sin6_addr);
    address.scope_id = ipv6.sin6_scope_id;
    return true;
  }
  return false;
}

// The blocking mode of a socket, switched; false with errno on failure.
bool set_non_blocking(int fd, bool non_blocking) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  const int wanted = non_blocking ? flags | O_NONBLOCK : flags & ~O_NONBLOCK;
  return wanted == flags || ::fcntl(fd, F_SETFL, wanted) == 0;
}

}  // namespace

bool PosixSockets::startup(std::uint16_t version, std::uint16_t& granted) {
  // BSD sockets need no starting; the version asked for is the one granted.
  granted = version;
  return true;
}

void PosixSockets::cleanup() {}

int PosixSockets::last_error() {
  return saved_error.number;
}

SystemError PosixSockets::last_failure() {
  return saved_error;
}

bool PosixSockets::service_port(const char* service, const char* protocol, std::uint16_t& port) {
  // The services database is read under a lock: its entry is shared.
  static std::mutex database;
  std::lock_guard<std::mutex> held(database);
  errno = 0;
  const servent* entry = ::getservbyname(service, protocol);
  if (entry == nullptr) {
    // No entry sets no errno; a database that could not be read for want
    // of memory says so.
    return fail(SystemError{"getservbyname", errno == ENOMEM ? ENOMEM : lookup_failed});
  }
  // The entry's port is already in network byte order.
  port = static_cast<std::uint16_t>(entry->s_port);
  return true;
}

bool PosixSockets::host_addresses(const char* host, HostAddresses& found) {
  addrinfo hints{};
  // Both families, and no AI_ADDRCONFIG: it counts loopback addresses as
  // none, so that a machine whose only IPv4 address is loopback would lose
  // every IPv4 answer, a loopback service's included.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* list = nullptr;
  errno = 0;
  const int result = ::getaddrinfo(host, nullptr, &hints, &list);
  if (result != 0) {
    int number = lookup_failed;
    if (result == EAI_MEMORY) number = ENOMEM;
    if (result == EAI_SYSTEM && errno != 0) number = errno;
    return fail(SystemError{"getaddrinfo", number});
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(list, &::freeaddrinfo);
  found.count = 0;
  for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
    if (found.count == found.entries.size()) break;
    if (host_address_of(*entry, found.entries[found.count])) ++found.count;
  }
  if (found.count == 0) return fail(SystemError{"getaddrinfo", lookup_failed});
  return true;
}

Socket PosixSockets::open_tcp_socket(AddressFamily family) {
  const int domain = family == AddressFamily::ipv6 ? AF_INET6 : AF_INET;
#if defined(SOCK_CLOEXEC)
  const int socket = ::socket(domain, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (socket < 0) {
    fail(SystemError::last("socket"));
    return invalid_socket;
  }
#else
  const int socket = ::socket(domain, SOCK_STREAM, IPPROTO_TCP);
  if (socket < 0) {
    fail(SystemError::last("socket"));
    return invalid_socket;
  }
  ::fcntl(socket, F_SETFD, FD_CLOEXEC);
#endif
#if !defined(MSG_NOSIGNAL) && defined(SO_NOSIGPIPE)
  const int on = 1;
  ::setsockopt(socket, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
  return socket;
}

bool PosixSockets::set_no_linger(Socket socket) {
  linger off{};
  off.l_onoff = 0;
  off.l_linger = 0;
  if (::setsockopt(descriptor(socket), SOL_SOCKET, SO_LINGER, &off, sizeof off) != 0) {
    return fail(SystemError::last("setsockopt"));
  }
  return true;
}

bool PosixSockets::local_host_name(char* buffer, std::size_t size) {
  if (size == 0) return fail(SystemError{"gethostname", EINVAL});
  if (::gethostname(buffer, size) != 0) return fail(SystemError::last("gethostname"));
  // A name that fills the buffer may come without its zero byte.
  if (std::memchr(buffer, '\0', size) == nullptr) buffer[size - 1] = '\0';
  return true;
}

ConnectStart PosixSockets::start_connect(Socket socket, const HostAddress& address,
                                         std::uint16_t port) {
  const int fd = descriptor(socket);
  if (!set_non_blocking(fd, true)) {
    fail(SystemError::last("fcntl"));
    return ConnectStart::failed;
  }
  sockaddr_storage peer{};
  const socklen_t length = socket_address(address, port, peer);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&peer), length) == 0) {
    if (set_non_blocking(fd, false)) return ConnectStart::connected;
    fail(SystemError::last("fcntl"));
    return ConnectStart::failed;
  }
  // An interrupted connect goes on in the background, as one in progress.
  if (errno == EINPROGRESS || errno == EINTR) return ConnectStart::in_progress;
  fail(SystemError::last("connect"));
  return ConnectStart::failed;
}

WaitResult PosixSockets::wait_connects(std::span<const Socket> sockets,
                                       std::optional<WaitInterval> interval,
                                       std::span<bool> finished) {
  using Clock = std::chrono::steady_clock;
  std::array<pollfd, most_host_addresses> watched{};
  const std::size_t count = std::min({sockets.size(), finished.size(), watched.size()});
  for (std::size_t i = 0; i < count; ++i) {
    watched[i].fd = descriptor(sockets[i]);
    watched[i].events = POLLOUT;
    finished[i] = false;
  }
  Clock::time_point deadline{};
  if (interval) {
    deadline = Clock::now() + std::chrono::seconds(interval->seconds) +
               std::chrono::microseconds(interval->microseconds);
  }
  for (;;) {
    std::int64_t slice = longest_poll_ms;
    if (interval) {
      // Round up, so that a wait never ends before its interval has passed.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      slice = std::clamp<std::int64_t>(left.count(), 0, longest_poll_ms);
    }
    const int ready = ::poll(watched.data(), static_cast<nfds_t>(count), static_cast<int>(slice));
    if (ready < 0) {
      if (errno == EINTR) continue;
      fail(SystemError::last("poll"));
      return WaitResult::failed;
    }
    if (ready > 0) {
      bool any = false;
      for (std::size_t i = 0; i < count; ++i) {
        if ((watched[i].revents & POLLNVAL) != 0) {
          fail(SystemError{"poll", EBADF});
          return WaitResult::failed;
        }
        // Writable, or an error or a hang-up: the connect is over either
        // way, and connect_result tells which.
        finished[i] = (watched[i].revents & (POLLOUT | POLLERR | POLLHUP)) != 0;
        any = any || finished[i];
      }
      if (any) return WaitResult::ready;
    }
    if (interval && (slice == 0 || Clock::now() >= deadline)) return WaitResult::timed_out;
  }
}

bool PosixSockets::connect_result(Socket socket) {
  const int fd = descriptor(socket);
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
    return fail(SystemError::last("getsockopt"));
  }
  if (error != 0) return fail(SystemError{"connect", error});
  if (!set_non_blocking(fd, false)) return fail(SystemError::last("fcntl"));
  return true;
}

WaitResult PosixSockets::wait_writable(Socket socket, WaitInterval interval) {
  return wait_for(socket, Direction::write, interval);
}

WaitResult PosixSockets::wait_readable(Socket socket, WaitInterval interval) {
  return wait_for(socket, Direction::read, interval);
}

std::int64_t PosixSockets::send_bytes(Socket socket, const std::uint8_t* bytes, std::size_t count) {
  const std::size_t size = std::min(count, largest_transfer);
  const ssize_t sent =
      retry_interrupted([&] { return ::send(descriptor(socket), bytes, size, send_flags); });
  if (sent >= 0) return sent;
  // No room at the moment: nothing taken, and the caller waits again.
  if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
  fail(SystemError::last("send"));
  return -1;
}

std::int64_t PosixSockets::receive_bytes(Socket socket, std::uint8_t* buffer, std::size_t size) {
  const std::size_t wanted = std::min(size, largest_transfer);
  const ssize_t received =
      retry_interrupted([&] { return ::recv(descriptor(socket), buffer, wanted, 0); });
  if (received < 0) fail(SystemError::last("recv"));
  return received;
}

void PosixSockets::close_socket(Socket socket) {
  // The descriptor is gone even when close reports an interruption, so it is
  // never closed twice.
  if (::close(descriptor(socket)) != 0) fail(SystemError::last("close"));
}

}  // namespace platform::posix
