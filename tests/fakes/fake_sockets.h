#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fakes/call_recorder.h"
#include "platform/sockets.h"

namespace fakes {

// One thing the fake peer does, as the receiving side meets it.
struct PeerEvent {
  enum class Type : std::uint8_t { data, failure, close };

  static PeerEvent data(std::string bytes) { return {Type::data, std::move(bytes), 0}; }
  static PeerEvent failure(int error) { return {Type::failure, {}, error}; }
  static PeerEvent close() { return {Type::close, {}, 0}; }

  Type type = Type::close;
  std::string bytes;  // data: what the next receives deliver
  int error = 0;      // failure: the socket error of the failing receive
};

// How a connect to one address goes: it connects, is refused or stays
// silent (until the platform's own limit, silent_limit_ms), `after_ms`
// after it started on the fake's clock.
struct ConnectBehaviour {
  enum class Outcome : std::uint8_t { connects, refused, silent };
  Outcome outcome = Outcome::connects;
  std::uint64_t after_ms = 0;
};

// One attempt that the fake saw start: the address, the socket and when.
struct ConnectAttempt {
  platform::HostAddress address;
  platform::Socket socket = platform::invalid_socket;
  std::uint64_t started_ms = 0;
};

// Addresses in network byte order, for the tables of the tests.
platform::HostAddress ipv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);
// An IPv6 address whose last 16 bits are `tail`, the rest zero but for
// the first 16 bits, `head` (0 and 1 give ::1).
platform::HostAddress ipv6(std::uint16_t head, std::uint16_t tail);

// A scripted wait result, with the socket error that a failed wait leaves.
struct ScriptedWait {
  platform::WaitResult result = platform::WaitResult::ready;
  int error = 0;
};

// An in-memory socket library with a scripted peer. Every call is recorded by
// its name, so that tests can tell which calls were made and in what order.
// It has no network, so the backends' contract cases of the system resolver
// and of a port that refuses do not apply: names are found only in the tables
// a test fills in, and a connect succeeds unless a test makes it fail. Its
// connects run on a clock of its own, which only its waits move on.
class FakeSockets final : public platform::Sockets, public CallRecorder {
 public:
  // The error number that stands for an operation in progress, as the
  // channel code sees it.
  static int in_progress_error();

  // What the fake answers.
  bool startup_succeeds = true;
  std::uint16_t granted_version = 0x0002;
  std::map<std::string, std::uint16_t> services;  // port in network byte order
  std::map<std::string, std::uint32_t> hosts;     // one IPv4 address, network byte order
  // Names with several addresses, in the resolver's order; looked at first.
  std::map<std::string, std::vector<platform::HostAddress>> host_lists;
  int lookup_error = 11001;
  std::optional<int> socket_error;        // open_tcp_socket fails with it
  std::optional<int> no_linger_error;     // set_no_linger fails with it
  std::optional<int> host_name_error;     // local_host_name fails with it
  std::optional<int> connect_error;       // every start_connect fails with it at once
  std::optional<int> connect_wait_error;  // wait_connects fails with it
  // How a connect to each address goes; an address not named connects at
  // once, as start_connect returns.
  std::map<std::array<std::uint8_t, 16>, ConnectBehaviour> behaviours;
  static constexpr std::uint64_t silent_limit_ms = 127'000;
  std::string local_name = "fakehost";
  // The socket the next open gives; each open takes the one after. A call
  // on a socket that is not open fails as the real ones do.
  platform::Socket next_socket = 7;

  // Wait results to give before the default: a writable wait is ready, a
  // readable one is ready while the peer has something to deliver and times
  // out when it is silent.
  std::deque<ScriptedWait> readable_waits;
  std::deque<ScriptedWait> writable_waits;

  // The peer's side of the connection, in order. A close stays in place:
  // every receive after it delivers 0 bytes.
  std::deque<PeerEvent> peer;

  // How much each send takes: a count takes at most that many bytes, a
  // negative entry fails the send with send_error. Without entries a send
  // takes everything.
  std::deque<std::int64_t> send_limits;
  int send_error = 10054;

  // What the fake saw, besides the calls.
  std::string sent;
  std::vector<std::size_t> send_sizes;
  std::vector<std::size_t> receive_sizes;
  std::vector<platform::WaitInterval> wait_intervals;
  std::vector<platform::Socket> closed_sockets;
  std::string looked_up_service;
  std::string looked_up_protocol;
  std::string looked_up_host;
  std::uint32_t connected_address = 0;  // the last connect's IPv4 address
  platform::HostAddress connected;      // the last connect's address
  std::uint16_t connected_port = 0;
  std::uint64_t now_ms = 0;  // the fake's clock
  std::vector<ConnectAttempt> attempts;
  std::vector<std::optional<platform::WaitInterval>> connect_wait_limits;
  int startups = 0;
  int cleanups = 0;

  bool startup(std::uint16_t version, std::uint16_t& granted) override;
  void cleanup() override;
  int last_error() override;
  bool service_port(const char* service, const char* protocol, std::uint16_t& port) override;
  bool host_addresses(const char* host, platform::HostAddresses& found) override;
  platform::Socket open_tcp_socket(platform::AddressFamily family) override;
  bool set_no_linger(platform::Socket socket) override;
  bool local_host_name(char* buffer, std::size_t size) override;
  platform::ConnectStart start_connect(platform::Socket socket,
                                       const platform::HostAddress& address,
                                       std::uint16_t port) override;
  platform::WaitResult wait_connects(std::span<const platform::Socket> sockets,
                                     std::optional<platform::WaitInterval> interval,
                                     std::span<bool> finished) override;
  bool connect_result(platform::Socket socket) override;
  platform::WaitResult wait_writable(platform::Socket socket,
                                     platform::WaitInterval interval) override;
  platform::WaitResult wait_readable(platform::Socket socket,
                                     platform::WaitInterval interval) override;
  std::int64_t send_bytes(platform::Socket socket, const std::uint8_t* bytes,
                          std::size_t count) override;
  std::int64_t receive_bytes(platform::Socket socket, std::uint8_t* buffer,
                             std::size_t size) override;
  void close_socket(platform::Socket socket) override;

 private:
  bool fail(int error);
  bool is_open(platform::Socket socket);
  platform::WaitResult scripted(std::deque<ScriptedWait>& waits, platform::WaitResult fallback);
  const ConnectAttempt* attempt_of(platform::Socket socket) const;
  ConnectBehaviour behaviour_of(const platform::HostAddress& address) const;
  std::uint64_t ends_at(const ConnectAttempt& attempt) const;

  std::set<platform::Socket> open_;
  int error_ = 0;
};

// Lets the fake find the test service: "http" on port 80 and the host
// "forecast.test" at 127.0.0.1.
void know_test_service(FakeSockets& sockets);

}  // namespace fakes
