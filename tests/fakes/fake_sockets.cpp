#include "fakes/fake_sockets.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace fakes {

int FakeSockets::in_progress_error() {
  return platform::socket_error_in_progress;
}

// Returns false so that a caller can store the error and fail in one return statement.
bool FakeSockets::fail(int error) {
  error_ = error;
  return false;
}

bool FakeSockets::is_open(platform::Socket socket) {
  // WSAENOTSOCK, in the Windows Sockets numbers that the fake uses.
  constexpr int not_a_socket = 10038;
  // The error is stored only when the socket is not open; for an open one the last error stays as
  // it was.
  return open_.count(socket) != 0 || fail(not_a_socket);
}

platform::WaitResult FakeSockets::scripted(std::deque<ScriptedWait>& waits,
                                           platform::WaitResult fallback) {
  // Each scripted result serves one wait. A timeout leaves error_ alone, as only a failed wait
  // carries an error.
  if (waits.empty()) return fallback;
  const ScriptedWait wait = waits.front();
  waits.pop_front();
  if (wait.result == platform::WaitResult::failed) error_ = wait.error;
  return wait.result;
}

int FakeSockets::last_error() {
  record("last_error");
  return error_;
}

bool FakeSockets::startup(std::uint16_t, std::uint16_t& granted) {
  record("startup");
  ++startups;
  // A refused startup leaves both `granted` and the last error untouched.
  if (!startup_succeeds) return false;
  granted = granted_version;
  return true;
}

void FakeSockets::cleanup() {
  record("cleanup");
  ++cleanups;
}

bool FakeSockets::service_port(const char* service, const char* protocol, std::uint16_t& port) {
  record("service_port");
  looked_up_service = service;
  looked_up_protocol = protocol;
  const auto found = services.find(service);
  if (found == services.end()) return fail(lookup_error);
  port = found->second;
  return true;
}

bool FakeSockets::host_addresses(const char* host, platform::HostAddresses& found) {
  record("host_addresses");
  looked_up_host = host;
  found.count = 0;
  if (const auto list = host_lists.find(host); list != host_lists.end() && !list->second.empty()) {
    for (const platform::HostAddress& address : list->second) {
      if (found.count == found.entries.size()) break;
      found.entries[found.count++] = address;
    }
    return true;
  }
  const auto one = hosts.find(host);
  if (one == hosts.end()) return fail(lookup_error);
  found.entries[0] = platform::HostAddress{};
  std::memcpy(found.entries[0].bytes.data(), &one->second, sizeof one->second);
  found.count = 1;
  return true;
}

platform::Socket FakeSockets::open_tcp_socket(platform::AddressFamily) {
  record("open_tcp_socket");
  if (socket_error) {
    fail(*socket_error);
    return platform::invalid_socket;
  }
  open_.insert(next_socket);
  return next_socket++;
}

bool FakeSockets::set_no_linger(platform::Socket socket) {
  record("set_no_linger");
  if (!is_open(socket)) return false;
  if (no_linger_error) return fail(*no_linger_error);
  return true;
}

bool FakeSockets::local_host_name(char* buffer, std::size_t size) {
  record("local_host_name");
  if (host_name_error) return fail(*host_name_error);
  // Like the real calls, a name that leaves no room for its zero byte fails
  // (Windows Sockets: WSAEFAULT; glibc: ENAMETOOLONG).
  constexpr int buffer_too_small = 10014;
  // An equal size is already too small: "fakehost" has 8 characters and needs a buffer of 9.
  if (local_name.size() >= size) return fail(buffer_too_small);
  std::memcpy(buffer, local_name.data(), local_name.size());
  buffer[local_name.size()] = '\0';
  return true;
}

const ConnectAttempt* FakeSockets::attempt_of(platform::Socket socket) const {
  for (auto attempt = attempts.rbegin(); attempt != attempts.rend(); ++attempt) {
    if (attempt->socket == socket) return &*attempt;
  }
  return nullptr;
}

ConnectBehaviour FakeSockets::behaviour_of(const platform::HostAddress& address) const {
  const auto found = behaviours.find(address.bytes);
  return found == behaviours.end() ? ConnectBehaviour{} : found->second;
}

std::uint64_t FakeSockets::ends_at(const ConnectAttempt& attempt) const {
  const ConnectBehaviour behaviour = behaviour_of(attempt.address);
  if (behaviour.outcome == ConnectBehaviour::Outcome::silent) {
    return attempt.started_ms + silent_limit_ms;
  }
  return attempt.started_ms + behaviour.after_ms;
}

platform::ConnectStart FakeSockets::start_connect(platform::Socket socket,
                                                  const platform::HostAddress& address,
                                                  std::uint16_t port) {
  record("start_connect");
  connected = address;
  std::memcpy(&connected_address, address.bytes.data(), sizeof connected_address);
  connected_port = port;
  if (!is_open(socket)) return platform::ConnectStart::failed;
  attempts.push_back({address, socket, now_ms});
  if (connect_error) {
    fail(*connect_error);
    return platform::ConnectStart::failed;
  }
  const ConnectBehaviour behaviour = behaviour_of(address);
  if (behaviour.after_ms == 0 && behaviour.outcome != ConnectBehaviour::Outcome::silent) {
    if (behaviour.outcome == ConnectBehaviour::Outcome::connects) {
      return platform::ConnectStart::connected;
    }
    // WSAECONNREFUSED.
    fail(10061);
    return platform::ConnectStart::failed;
  }
  return platform::ConnectStart::in_progress;
}

platform::WaitResult FakeSockets::wait_connects(std::span<const platform::Socket> sockets,
                                                std::optional<platform::WaitInterval> interval,
                                                std::span<bool> finished) {
  record("wait_connects");
  connect_wait_limits.push_back(interval);
  if (connect_wait_error) {
    fail(*connect_wait_error);
    return platform::WaitResult::failed;
  }
  std::uint64_t first_end = UINT64_MAX;
  for (const platform::Socket socket : sockets) {
    const ConnectAttempt* attempt = attempt_of(socket);
    if (!is_open(socket) || attempt == nullptr) return platform::WaitResult::failed;
    first_end = std::min(first_end, ends_at(*attempt));
  }
  const std::uint64_t limit =
      interval ? now_ms + std::uint64_t{interval->seconds} * 1000 + interval->microseconds / 1000
               : UINT64_MAX;
  if (first_end > limit) {
    now_ms = limit;
    return platform::WaitResult::timed_out;
  }
  now_ms = std::max(now_ms, first_end);
  for (std::size_t i = 0; i < sockets.size() && i < finished.size(); ++i) {
    finished[i] = ends_at(*attempt_of(sockets[i])) <= now_ms;
  }
  return platform::WaitResult::ready;
}

bool FakeSockets::connect_result(platform::Socket socket) {
  record("connect_result");
  if (!is_open(socket)) return false;
  const ConnectAttempt* attempt = attempt_of(socket);
  if (attempt == nullptr) return fail(10057);
  switch (behaviour_of(attempt->address).outcome) {
    case ConnectBehaviour::Outcome::connects:
      return true;
    case ConnectBehaviour::Outcome::refused:
      return fail(10061);  // WSAECONNREFUSED
    case ConnectBehaviour::Outcome::silent:
      return fail(10060);  // WSAETIMEDOUT
  }
  return false;
}

platform::WaitResult FakeSockets::wait_writable(platform::Socket socket,
                                                platform::WaitInterval interval) {
  record("wait_writable");
  wait_intervals.push_back(interval);
  // Fails before the script is consulted, so no scripted wait is used up.
  if (!is_open(socket)) return platform::WaitResult::failed;
  return scripted(writable_waits, platform::WaitResult::ready);
}

platform::WaitResult FakeSockets::wait_readable(platform::Socket socket,
                                                platform::WaitInterval interval) {
  record("wait_readable");
  wait_intervals.push_back(interval);
  if (!is_open(socket)) return platform::WaitResult::failed;
  // Any queued event makes the socket readable, a close or a failure included, since a receive
  // would then return at once.
  return scripted(readable_waits,
                  peer.empty() ? platform::WaitResult::timed_out : platform::WaitResult::ready);
}

std::int64_t FakeSockets::send_bytes(platform::Socket socket, const std::uint8_t* bytes,
                                     std::size_t count) {
  record("send_bytes");
  send_sizes.push_back(count);
  if (!is_open(socket)) return -1;
  std::size_t taken = count;
  // One entry is used per send: with limits 4 and -1, a send of 10 bytes takes 4 and the next one
  // fails.
  if (!send_limits.empty()) {
    const std::int64_t limit = send_limits.front();
    send_limits.pop_front();
    // Tested before the cast below, which would turn a negative limit into a huge size and let
    // everything through.
    if (limit < 0) {
      fail(send_error);
      return -1;
    }
    taken = std::min(count, static_cast<std::size_t>(limit));
  }
  sent.append(reinterpret_cast<const char*>(bytes), taken);
  return static_cast<std::int64_t>(taken);
}

std::int64_t FakeSockets::receive_bytes(platform::Socket socket, std::uint8_t* buffer,
                                        std::size_t size) {
  record("receive_bytes");
  receive_sizes.push_back(size);
  if (!is_open(socket)) return -1;
  if (peer.empty()) {
    // Nothing was scripted to arrive: a blocking receive would hang, which
    // a test must never reach.
    fail(10035);
    return -1;
  }
  PeerEvent& event = peer.front();
  switch (event.type) {
    case PeerEvent::Type::close:
      return 0;
    case PeerEvent::Type::failure: {
      // `event` refers into the queue, so the error is copied before pop_front destroys it.
      const int error = event.error;
      peer.pop_front();
      fail(error);
      return -1;
    }
    case PeerEvent::Type::data:
      break;
  }
  // One receive takes from one event only, and what does not fit waits for the next: "hello" read
  // with size 2 arrives as "he", "ll" and "o".
  const std::size_t length = std::min(event.bytes.size(), size);
  std::memcpy(buffer, event.bytes.data(), length);
  event.bytes.erase(0, length);
  if (event.bytes.empty()) peer.pop_front();
  return static_cast<std::int64_t>(length);
}

void FakeSockets::close_socket(platform::Socket socket) {
  record("close_socket");
  closed_sockets.push_back(socket);
  open_.erase(socket);
}

platform::HostAddress ipv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  platform::HostAddress address;
  address.family = platform::AddressFamily::ipv4;
  address.bytes = {a, b, c, d};
  return address;
}

platform::HostAddress ipv6(std::uint16_t head, std::uint16_t tail) {
  platform::HostAddress address;
  address.family = platform::AddressFamily::ipv6;
  address.bytes[0] = static_cast<std::uint8_t>(head >> 8);
  address.bytes[1] = static_cast<std::uint8_t>(head & 0xFF);
  address.bytes[14] = static_cast<std::uint8_t>(tail >> 8);
  address.bytes[15] = static_cast<std::uint8_t>(tail & 0xFF);
  return address;
}

void know_test_service(FakeSockets& sockets) {
  // Both values are in network byte order as a little-endian machine holds them: 0x5000 lies in
  // memory as 00 50, which is 80, and 0x0100007F as 7F 00 00 01.
  sockets.services["http"] = 0x5000;
  sockets.hosts["forecast.test"] = 0x0100007F;
}

}  // namespace fakes
