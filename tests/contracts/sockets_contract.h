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
    socket_ = sockets_.open_tcp_socket();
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
    EXPECT_TRUE(sockets_.connect_ipv4(socket_, loopback_address(), listener.port()));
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

TYPED_TEST_P(SocketsContract, FindsTheIpv4AddressOfAHost) {
  if (!TypeParam::resolves_host_names) GTEST_SKIP() << "no resolver behind the backend";
  std::uint32_t address = 0;
  ASSERT_TRUE(this->sockets_.host_address("127.0.0.1", address));
  EXPECT_EQ(address, loopback_address());
  ASSERT_TRUE(this->sockets_.host_address("localhost", address));
  EXPECT_EQ(first_byte(address), 127u);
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
  EXPECT_FALSE(this->sockets_.connect_ipv4(socket, loopback_address(), closed_port.port()));
  EXPECT_EQ(this->sockets_.last_error(), TypeParam::connection_refused);
  EXPECT_NE(this->sockets_.last_error(), platform::socket_error_in_progress);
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
  const platform::Socket socket = this->sockets_.open_tcp_socket();
  ASSERT_NE(socket, platform::invalid_socket);
  this->sockets_.close_socket(socket);
  EXPECT_EQ(this->sockets_.wait_readable(socket, no_wait), platform::WaitResult::failed);
  EXPECT_EQ(this->sockets_.last_error(), TypeParam::not_a_socket);
  EXPECT_EQ(this->sockets_.wait_writable(socket, no_wait), platform::WaitResult::failed);
  EXPECT_EQ(this->sockets_.last_error(), TypeParam::not_a_socket);
}

REGISTER_TYPED_TEST_SUITE_P(SocketsContract, StartsWithTheVersionAskedFor,
                            LooksUpTheHttpServiceInNetworkByteOrder, FindsTheIpv4AddressOfAHost,
                            GivesAZeroTerminatedLocalHostName,
                            ALocalHostNameWithoutRoomForItsZeroByteFails,
                            ARefusedConnectLeavesItsReason, ExchangesBytesWithALoopbackPeer,
                            WaitsTakeIntervalsOfMoreThanAMillionMicroseconds,
                            WaitOnAClosedSocketFails);

}  // namespace contracts
