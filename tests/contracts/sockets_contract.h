#pragma once

// What every Sockets backend must do, written once and instantiated for each
// backend (the POSIX one in the integration tests, the Win32 one under Wine,
// the in-memory fake in the unit tests). A backend's test file supplies a
// traits type whose peer is made with the system's own calls, so that it does
// not depend on the code under test (a backend without a network makes it
// with the backend instead):
//
//   struct Traits {
//     using Sockets = ...;                  // the backend, default-constructible
//     static constexpr int connection_refused, not_a_socket,
//                          name_too_long;   // the backend's error numbers
//     // Whether host names resolve as the system resolves them, and whether
//     // a port that nobody listens on refuses a connection.
//     static constexpr bool resolves_host_names, refuses_closed_ports;
//     // Optional: readies a fresh backend, such as telling it the services.
//     static void prepare(Sockets& sockets);
//     class Listener {                      // a TCP socket on 127.0.0.1
//      public:
//       explicit Listener(bool listening);  // bound; listening only if asked
//       // or, for a backend without a network:
//       Listener(Sockets& sockets, bool listening);
//       bool valid() const;
//       std::uint16_t port() const;         // in network byte order
//       Connection accept_one();
//     };
//     class Connection {                    // the peer's end, closed with it
//      public:
//       bool valid() const;
//       bool send(std::string_view bytes);
//       std::string receive(std::size_t count);  // exactly count, or fewer at the end
//       void close();
//     };
//   };

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <type_traits>

#include "platform/sockets.h"

namespace contracts {

// 127.0.0.1 in network byte order, on any host.
inline std::uint32_t loopback_address() {
  const std::uint8_t bytes[4] = {127, 0, 0, 1};
  std::uint32_t address = 0;
  std::memcpy(&address, bytes, sizeof address);
  return address;
}

// 127.0.0.1 as the seam carries a host's address.
inline platform::HostAddress loopback_host() {
  platform::HostAddress address;
  address.bytes = {127, 0, 0, 1};
  return address;
}

// Connects `socket` to `address` and `port` through the seam's non-blocking
// primitives, waiting as long as it takes; false with the reason in the
// backend's last_error().
template <typename Sockets>
bool connect_now(Sockets& sockets, platform::Socket socket, const platform::HostAddress& address,
                 std::uint16_t port) {
  switch (sockets.start_connect(socket, address, port)) {
    case platform::ConnectStart::connected:
      return true;
    case platform::ConnectStart::failed:
      return false;
    case platform::ConnectStart::in_progress:
      break;
  }
  const platform::Socket one[1] = {socket};
  bool finished[1] = {false};
  if (sockets.wait_connects(one, platform::WaitInterval{30, 0}, finished) !=
          platform::WaitResult::ready ||
      !finished[0]) {
    return false;
  }
  return sockets.connect_result(socket);
}

// The first byte of an address in network byte order.
inline std::uint8_t first_byte(std::uint32_t address) {
  std::uint8_t bytes[4];
  std::memcpy(bytes, &address, sizeof bytes);
  return bytes[0];
}

template <typename Traits>
class SocketsContract : public ::testing::Test {
 protected:
  using Listener = typename Traits::Listener;
  using Connection = typename Traits::Connection;

  void SetUp() override {
    if constexpr (requires { Traits::prepare(sockets_); }) Traits::prepare(sockets_);
    ASSERT_TRUE(sockets_.startup(0x0002, granted_));
    started_ = true;
  }
  void TearDown() override {
    if (socket_ != platform::invalid_socket) sockets_.close_socket(socket_);
    if (started_) sockets_.cleanup();
  }

  // The socket under test, closed at the end.
  platform::Socket open_socket() {
    socket_ = sockets_.open_tcp_socket(platform::AddressFamily::ipv4);
    return socket_;
  }
  // The peer's socket, listening only if asked; a backend without a network
  // makes it with the backend.
  Listener listen(bool listening) {
    if constexpr (std::is_constructible_v<Listener, typename Traits::Sockets&, bool>) {
      return Listener(sockets_, listening);
    } else {
      return Listener(listening);
    }
  }
  // A socket of the backend connected to `listener`, and the peer's end.
  Connection connect(Listener& listener) {
    EXPECT_NE(open_socket(), platform::invalid_socket);
    EXPECT_TRUE(connect_now(sockets_, socket_, loopback_host(), listener.port()));
    return listener.accept_one();
  }
  std::int64_t receive(std::uint8_t* buffer, std::size_t size) {
    return sockets_.receive_bytes(socket_, buffer, size);
  }

  typename Traits::Sockets sockets_;
  platform::Socket socket_ = platform::invalid_socket;
  std::uint16_t granted_ = 0;

 private:
  bool started_ = false;
};

TYPED_TEST_SUITE_P(SocketsContract);

constexpr platform::WaitInterval no_wait{0, 0};
constexpr platform::WaitInterval generous{30, 0};

TYPED_TEST_P(SocketsContract, StartsWithTheVersionAskedFor) {
  EXPECT_EQ(this->granted_, 0x0002);
}

TYPED_TEST_P(SocketsContract, LooksUpTheHttpServiceInNetworkByteOrder) {
  std::uint16_t port = 0;
  ASSERT_TRUE(this->sockets_.service_port("http", "tcp", port));
  const std::uint8_t eighty[2] = {0, 80};
  std::uint16_t expected = 0;
  std::memcpy(&expected, eighty, sizeof expected);
  EXPECT_EQ(port, expected);
  EXPECT_FALSE(this->sockets_.service_port("no-such-service-here", "tcp", port));
}

TYPED_TEST_P(SocketsContract, FindsTheAddressesOfAHostOfEitherFamily) {
  if (!TypeParam::resolves_host_names) GTEST_SKIP() << "no resolver behind the backend";
  platform::HostAddresses found;
  ASSERT_TRUE(this->sockets_.host_addresses("127.0.0.1", found));
  ASSERT_EQ(found.count, 1u);
  EXPECT_EQ(found.entries[0], loopback_host());

  ASSERT_TRUE(this->sockets_.host_addresses("::1", found));
  ASSERT_EQ(found.count, 1u);
  platform::HostAddress ipv6_loopback;
  ipv6_loopback.family = platform::AddressFamily::ipv6;
  ipv6_loopback.bytes[15] = 1;
  EXPECT_EQ(found.entries[0], ipv6_loopback);

  ASSERT_TRUE(this->sockets_.host_addresses("localhost", found));
  ASSERT_GE(found.count, 1u);
  for (std::size_t i = 0; i < found.count; ++i) {
    const platform::HostAddress& address = found.entries[i];
    EXPECT_TRUE(address.family == platform::AddressFamily::ipv6 ? address == ipv6_loopback
                                                                : address.bytes[0] == 127)
        << i;
  }
}

TYPED_TEST_P(SocketsContract, GivesAZeroTerminatedLocalHostName) {
  char name[256];
  std::fill(std::begin(name), std::end(name), '#');
  ASSERT_TRUE(this->sockets_.local_host_name(name, sizeof name));
  const std::string text(name, std::find(std::begin(name), std::end(name), '\0'));
  EXPECT_LT(text.size(), sizeof name);
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(text.find('#'), std::string::npos);
}

TYPED_TEST_P(SocketsContract, ALocalHostNameWithoutRoomForItsZeroByteFails) {
  // No cut name: a failure, with the backend's reason.
  char name[256];
  ASSERT_TRUE(this->sockets_.local_host_name(name, sizeof name));
  const std::size_t length = std::strlen(name);
  ASSERT_GT(length, 0u);
  char small[256];
  EXPECT_FALSE(this->sockets_.local_host_name(small, length));
  EXPECT_EQ(this->sockets_.last_error(), TypeParam::name_too_long);
}

TYPED_TEST_P(SocketsContract, ARefusedConnectLeavesItsReason) {
  if (!TypeParam::refuses_closed_ports) GTEST_SKIP() << "no ports behind the backend";
  auto closed_port = this->listen(false);
  ASSERT_TRUE(closed_port.valid());
  const platform::Socket socket = this->open_socket();
  ASSERT_NE(socket, platform::invalid_socket);
  ASSERT_TRUE(this->sockets_.set_no_linger(socket));
  EXPECT_FALSE(connect_now(this->sockets_, socket, loopback_host(), closed_port.port()));
  EXPECT_EQ(this->sockets_.last_error(), TypeParam::connection_refused);
  EXPECT_NE(this->sockets_.last_error(), platform::socket_error_in_progress);
}

TYPED_TEST_P(SocketsContract, AWaitOnSeveralConnectsTellsWhichFinished) {
  // One attempt is refused, one reaches a listener: a wait reports each as
  // finished, the two outcomes differ, and the connected one carries bytes.
  if (!TypeParam::refuses_closed_ports) GTEST_SKIP() << "no ports behind the backend";
  auto closed_port = this->listen(false);
  auto listener = this->listen(true);
  ASSERT_TRUE(closed_port.valid());
  ASSERT_TRUE(listener.valid());
  const platform::Socket refused = this->sockets_.open_tcp_socket(platform::AddressFamily::ipv4);
  ASSERT_NE(refused, platform::invalid_socket);
  const platform::Socket reaching = this->open_socket();
  ASSERT_NE(reaching, platform::invalid_socket);
  const platform::ConnectStart first =
      this->sockets_.start_connect(refused, loopback_host(), closed_port.port());
  const platform::ConnectStart second =
      this->sockets_.start_connect(reaching, loopback_host(), listener.port());
  ASSERT_NE(second, platform::ConnectStart::failed);

  const platform::Socket both[2] = {refused, reaching};
  bool known[2] = {first != platform::ConnectStart::in_progress,
                   second != platform::ConnectStart::in_progress};
  bool connected[2] = {first == platform::ConnectStart::connected,
                       second == platform::ConnectStart::connected};
  int refusal = first == platform::ConnectStart::failed ? this->sockets_.last_error() : 0;
  // Each round waits for the attempts whose outcome is not known yet.
  for (int round = 0; round < 10 && !(known[0] && known[1]); ++round) {
    platform::Socket waiting[2];
    int which[2];
    std::size_t count = 0;
    for (int i = 0; i < 2; ++i) {
      if (!known[i]) {
        waiting[count] = both[i];
        which[count++] = i;
      }
    }
    bool finished[2] = {false, false};
    ASSERT_EQ(this->sockets_.wait_connects(std::span<const platform::Socket>(waiting, count),
                                           generous, std::span<bool>(finished, count)),
              platform::WaitResult::ready);
    for (std::size_t k = 0; k < count; ++k) {
      if (!finished[k]) continue;
      const int i = which[k];
      known[i] = true;
      connected[i] = this->sockets_.connect_result(both[i]);
      if (i == 0) refusal = this->sockets_.last_error();
    }
  }
  ASSERT_TRUE(known[0] && known[1]);
  EXPECT_FALSE(connected[0]);
  EXPECT_EQ(refusal, TypeParam::connection_refused);
  EXPECT_TRUE(connected[1]);
  this->sockets_.close_socket(refused);

  auto peer = listener.accept_one();
  ASSERT_TRUE(peer.valid());
  const std::uint8_t byte = 'x';
  ASSERT_EQ(this->sockets_.wait_writable(reaching, generous), platform::WaitResult::ready);
  EXPECT_EQ(this->sockets_.send_bytes(reaching, &byte, 1), 1);
  EXPECT_EQ(peer.receive(1), "x");
}

TYPED_TEST_P(SocketsContract, AFinishedConnectLeavesABlockingSocket) {
  // A poll (an interval of 0) and a wait without limit agree with the
  // connect's outcome; a peer that never answers is the end-to-end tests'
  // to make.
  auto listener = this->listen(true);
  ASSERT_TRUE(listener.valid());
  const platform::Socket socket = this->open_socket();
  ASSERT_NE(socket, platform::invalid_socket);
  const platform::ConnectStart start =
      this->sockets_.start_connect(socket, loopback_host(), listener.port());
  ASSERT_NE(start, platform::ConnectStart::failed);
  if (start == platform::ConnectStart::in_progress) {
    const platform::Socket one[1] = {socket};
    bool finished[1] = {false};
    const platform::WaitResult polled = this->sockets_.wait_connects(one, no_wait, finished);
    ASSERT_NE(polled, platform::WaitResult::failed);
    EXPECT_EQ(polled == platform::WaitResult::ready, finished[0]);
    if (polled != platform::WaitResult::ready) {
      ASSERT_EQ(this->sockets_.wait_connects(one, std::nullopt, finished),
                platform::WaitResult::ready);
      EXPECT_TRUE(finished[0]);
    }
    EXPECT_TRUE(this->sockets_.connect_result(socket));
  }
  // Connected, the socket blocks again: a receive with nothing to read
  // would wait, so the wait before it is what tells there is nothing.
  EXPECT_EQ(this->sockets_.wait_readable(socket, no_wait), platform::WaitResult::timed_out);
  auto peer = listener.accept_one();
  ASSERT_TRUE(peer.valid());
}

TYPED_TEST_P(SocketsContract, ExchangesBytesWithALoopbackPeer) {
  auto listener = this->listen(true);
  ASSERT_TRUE(listener.valid());
  auto peer = this->connect(listener);
  ASSERT_TRUE(peer.valid());
  const platform::Socket client = this->socket_;

  std::string request;
  for (int value = 0; value < 256; ++value) request.push_back(static_cast<char>(value));
  ASSERT_EQ(this->sockets_.wait_writable(client, no_wait), platform::WaitResult::ready);
  ASSERT_EQ(this->sockets_.send_bytes(client, reinterpret_cast<const std::uint8_t*>(request.data()),
                                      request.size()),
            256);
  EXPECT_EQ(peer.receive(request.size()), request);

  // Nothing has been sent yet, so a poll, and a short wait, find nothing.
  EXPECT_EQ(this->sockets_.wait_readable(client, no_wait), platform::WaitResult::timed_out);
  EXPECT_EQ(this->sockets_.wait_readable(client, {0, 100000}), platform::WaitResult::timed_out);

  const std::string answer("HTTP/1.0 200 OK\r\n\r\n\x01\xff\x00z", 23);
  ASSERT_TRUE(peer.send(answer));
  std::string received;
  std::uint8_t buffer[65536];
  while (received.size() < answer.size()) {
    ASSERT_EQ(this->sockets_.wait_readable(client, generous), platform::WaitResult::ready);
    const std::int64_t got = this->receive(buffer, sizeof buffer);
    ASSERT_GT(got, 0);
    received.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(got));
  }
  EXPECT_EQ(received, answer);

  // A closed peer makes the socket readable, and the receive reports the end.
  peer.close();
  ASSERT_EQ(this->sockets_.wait_readable(client, generous), platform::WaitResult::ready);
  EXPECT_EQ(this->receive(buffer, sizeof buffer), 0);
}

TYPED_TEST_P(SocketsContract, WaitsTakeIntervalsOfMoreThanAMillionMicroseconds) {
  auto listener = this->listen(true);
  ASSERT_TRUE(listener.valid());
  auto peer = this->connect(listener);
  ASSERT_TRUE(peer.valid());
  ASSERT_TRUE(peer.send("x"));
  // The longest interval the channel makes, and others beyond a second in
  // microseconds, still wait rather than fail or wait not at all; the byte
  // is already there, so each wait ends at once.
  for (const platform::WaitInterval interval :
       {platform::WaitInterval{0, 1047552}, platform::WaitInterval{4294967, 1999999}}) {
    EXPECT_EQ(this->sockets_.wait_readable(this->socket_, interval), platform::WaitResult::ready);
  }
  EXPECT_EQ(this->sockets_.wait_writable(this->socket_, platform::WaitInterval{4194303, 1047552}),
            platform::WaitResult::ready);
}

TYPED_TEST_P(SocketsContract, WaitOnAClosedSocketFails) {
  const platform::Socket socket = this->sockets_.open_tcp_socket(platform::AddressFamily::ipv4);
  ASSERT_NE(socket, platform::invalid_socket);
  this->sockets_.close_socket(socket);
  EXPECT_EQ(this->sockets_.wait_readable(socket, no_wait), platform::WaitResult::failed);
  EXPECT_EQ(this->sockets_.last_error(), TypeParam::not_a_socket);
  EXPECT_EQ(this->sockets_.wait_writable(socket, no_wait), platform::WaitResult::failed);
  EXPECT_EQ(this->sockets_.last_error(), TypeParam::not_a_socket);
}

REGISTER_TYPED_TEST_SUITE_P(
    SocketsContract, StartsWithTheVersionAskedFor, LooksUpTheHttpServiceInNetworkByteOrder,
    FindsTheAddressesOfAHostOfEitherFamily, GivesAZeroTerminatedLocalHostName,
    ALocalHostNameWithoutRoomForItsZeroByteFails, ARefusedConnectLeavesItsReason,
    AWaitOnSeveralConnectsTellsWhichFinished, AFinishedConnectLeavesABlockingSocket,
    ExchangesBytesWithALoopbackPeer, WaitsTakeIntervalsOfMoreThanAMillionMicroseconds,
    WaitOnAClosedSocketFails);

}  // namespace contracts
