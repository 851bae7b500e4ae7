#pragma once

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

// A scripted wait result, with the socket error that a failed wait leaves.
struct ScriptedWait {
  platform::WaitResult result = platform::WaitResult::ready;
  int error = 0;
};

// An in-memory socket library with a scripted peer. Every call is recorded by
// its name, so that tests can tell which calls were made and in what order.
// It has no network, so the backends' contract cases of the system resolver
// and of a port that refuses do not apply: names are found only in the tables
// a test fills in, and a connect succeeds unless a test makes it fail.
class FakeSockets final : public platform::Sockets, public CallRecorder {
 public:
  // The error number that stands for an operation in progress, as the
  // channel code sees it.
  static int in_progress_error();

  // What the fake answers.
  bool startup_succeeds = true;
  std::uint16_t granted_version = 0x0002;
  std::map<std::string, std::uint16_t> services;  // port in network byte order
  std::map<std::string, std::uint32_t> hosts;     // address in network byte order
  int lookup_error = 11001;
  std::optional<int> socket_error;     // open_tcp_socket fails with it
  std::optional<int> no_linger_error;  // set_no_linger fails with it
  std::optional<int> host_name_error;  // local_host_name fails with it
  std::optional<int> connect_error;    // connect_ipv4 fails with it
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
  std::uint32_t connected_address = 0;
  std::uint16_t connected_port = 0;
  int startups = 0;
  int cleanups = 0;

  bool startup(std::uint16_t version, std::uint16_t& granted) override;
  void cleanup() override;
  int last_error() override;
  bool service_port(const char* service, const char* protocol, std::uint16_t& port) override;
  bool host_address(const char* host, std::uint32_t& address) override;
  platform::Socket open_tcp_socket() override;
  bool set_no_linger(platform::Socket socket) override;
  bool local_host_name(char* buffer, std::size_t size) override;
  bool connect_ipv4(platform::Socket socket, std::uint32_t address, std::uint16_t port) override;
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

  std::set<platform::Socket> open_;
  int error_ = 0;
};

// Lets the fake find the test service: "http" on port 80 and the host
// "forecast.test" at 127.0.0.1.
void know_test_service(FakeSockets& sockets);

}  // namespace fakes
