#include "platform/posix/posix_sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/posix/system.h"

const int platform::socket_error_in_progress = EINPROGRESS;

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
  const servent* entry = ::getservbyname(service, protocol);
  if (entry == nullptr) return fail(SystemError{"getservbyname", lookup_failed});
  // The entry's port is already in network byte order.
  port = static_cast<std::uint16_t>(entry->s_port);
  return true;
}

bool PosixSockets::host_address(const char* host, std::uint32_t& address) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int result = ::getaddrinfo(host, nullptr, &hints, &found);
  if (result != 0) {
    return fail(
        SystemError{"getaddrinfo", result == EAI_SYSTEM && errno != 0 ? errno : lookup_failed});
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, &::freeaddrinfo);
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET && entry->ai_addr != nullptr) {
      sockaddr_in ipv4{};
      std::memcpy(&ipv4, entry->ai_addr, sizeof ipv4);
      address = ipv4.sin_addr.s_addr;
      return true;
    }
  }
  return fail(SystemError{"getaddrinfo", lookup_failed});
}

Socket PosixSockets::open_tcp_socket() {
#if defined(SOCK_CLOEXEC)
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (socket < 0) {
    fail(SystemError::last("socket"));
    return invalid_socket;
  }
#else
  const int socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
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

bool PosixSockets::connect_ipv4(Socket socket, std::uint32_t address, std::uint16_t port) {
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = port;
  peer.sin_addr.s_addr = address;
  const int fd = descriptor(socket);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0) return true;
  if (errno != EINTR) return fail(SystemError::last("connect"));
  // An interrupted connect goes on in the background: wait for its end and
  // take its outcome from the socket.
  SystemError wait_error;
  Readiness ready = Readiness::interrupted;
  while (ready == Readiness::interrupted) {
    ready = wait_descriptor(fd, Direction::write, -1, Device::any, wait_error);
  }
  if (ready == Readiness::failed) return fail(wait_error);
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
    return fail(SystemError::last("getsockopt"));
  }
  // The outcome of the connect that went on in the background.
  if (error != 0) return fail(SystemError{"connect", error});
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
