#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "channels/channel_table.h"
#include "channels/tcp_channel.h"
#include "fakes/byte_pattern.h"
#include "fakes/fake_channel_services.h"
#include "fakes/fake_chunk_store.h"
#include "fakes/fake_files.h"
#include "platform/posix/posix_sockets.h"
#include "tcp_loopback_peer.h"

namespace {

using loopback::Descriptor;
using loopback::ScriptedPeer;
using Released = std::shared_future<void>;

// The real sockets, with a count of the calls that reach them.
class CountingSockets final : public platform::Sockets {
 public:
  int calls = 0;

  bool startup(std::uint16_t version, std::uint16_t& granted) override {
    ++calls;
    return real_.startup(version, granted);
  }
  void cleanup() override {
    ++calls;
    real_.cleanup();
  }
  int last_error() override { return real_.last_error(); }
  bool service_port(const char* service, const char* protocol, std::uint16_t& port) override {
    ++calls;
    return real_.service_port(service, protocol, port);
  }
  bool host_address(const char* host, std::uint32_t& address) override {
    ++calls;
    return real_.host_address(host, address);
  }
  platform::Socket open_tcp_socket() override {
    ++calls;
    return real_.open_tcp_socket();
  }
  bool set_no_linger(platform::Socket socket) override {
    ++calls;
    return real_.set_no_linger(socket);
  }
  bool local_host_name(char* buffer, std::size_t size) override {
    ++calls;
    return real_.local_host_name(buffer, size);
  }
  bool connect_ipv4(platform::Socket socket, std::uint32_t address, std::uint16_t port) override {
    ++calls;
    return real_.connect_ipv4(socket, address, port);
  }
  platform::WaitResult wait_writable(platform::Socket socket,
                                     platform::WaitInterval interval) override {
    ++calls;
    return real_.wait_writable(socket, interval);
  }
  platform::WaitResult wait_readable(platform::Socket socket,
                                     platform::WaitInterval interval) override {
    ++calls;
    return real_.wait_readable(socket, interval);
  }
  std::int64_t send_bytes(platform::Socket socket, const std::uint8_t* bytes,
                          std::size_t count) override {
    ++calls;
    return real_.send_bytes(socket, bytes, count);
  }
  std::int64_t receive_bytes(platform::Socket socket, std::uint8_t* buffer,
                             std::size_t size) override {
    ++calls;
    return real_.receive_bytes(socket, buffer, size);
  }
  void close_socket(platform::Socket socket) override {
    ++calls;
    real_.close_socket(socket);
  }

 private:
  platform::posix::PosixSockets real_;
};

class TcpLoopbackTest : public ::testing::Test {
 protected:
  void open(const ScriptedPeer& peer, std::uint32_t timeout_ms = 60000) {
    ASSERT_NE(peer.port(), 0);
    channels::open_tcp_channel(services(), 1, "127.0.0.1", "http", peer.port(), timeout_ms);
    ASSERT_EQ(fake.errors.code(), 0);
  }
  // One chunk, received into the store and appended there as the program
  // does.
  std::string receive(std::int32_t limit = 4096) {
    return fakes::take_chunk(services(), 1, limit, store);
  }
  channels::ChannelServices& services() { return fake.services; }

  fakes::MovingStore store;
  CountingSockets sockets;
  fakes::FakeFiles files;
  fakes::FakeChannelServices fake{sockets, files};
};

TEST_F(TcpLoopbackTest, AnAnswerInOnePieceComesInChunksOfTheLimit) {
  const std::string answer = fakes::byte_pattern(5000);
  ScriptedPeer peer(
      [&](Descriptor& connection, Released) { loopback::send_all(connection.get(), answer); });
  open(peer);
  // The whole answer and the close are there before the first receive.
  peer.wait_finished();
  EXPECT_EQ(receive(), answer.substr(0, 4096));
  EXPECT_EQ(receive(), answer.substr(4096));
  EXPECT_EQ(receive(), "");
  EXPECT_EQ(fake.errors.code(), 0);
  channels::close_channel(services(), 1, channels::RequiredKind::tcp_connection);
  EXPECT_EQ(fake.errors.code(), 0);
}

TEST_F(TcpLoopbackTest, ALimitBelowThePendingCountMakesNoSocketCall) {
  const std::string answer = fakes::byte_pattern(5000);
  ScriptedPeer peer(
      [&](Descriptor& connection, Released) { loopback::send_all(connection.get(), answer); });
  open(peer);
  peer.wait_finished();
  EXPECT_EQ(receive(), answer.substr(0, 4096));
  const int calls = sockets.calls;
  EXPECT_EQ(receive(100), answer.substr(4096, 100));
  EXPECT_EQ(receive(804), answer.substr(4196, 804));
  EXPECT_EQ(sockets.calls, calls);
  EXPECT_EQ(fake.errors.code(), 0);
}

TEST_F(TcpLoopbackTest, ASilentPeerTimesOut) {
  ScriptedPeer peer([](Descriptor&, Released released) { released.wait(); });
  open(peer, 200);
  EXPECT_EQ(receive(), "");
  EXPECT_EQ(fake.errors.code(), 24);
  // The connection is still there for whatever the peer sends later.
  EXPECT_NE(fake.table.find_channel(1), nullptr);
}

TEST_F(TcpLoopbackTest, PendingBytesThenASilentPeerGiveTheBytesWithoutACode) {
  const std::string answer = fakes::byte_pattern(5000);
  std::promise<void> sent;
  ScriptedPeer peer([&](Descriptor& connection, Released released) {
    loopback::send_all(connection.get(), answer);
    sent.set_value();
    released.wait();
  });
  open(peer, 200);
  // The whole answer is there before the first receive; only the silence
  // after it may run into the time-out.
  ASSERT_EQ(sent.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(receive(), answer.substr(0, 4096));
  EXPECT_EQ(receive(), answer.substr(4096));
  EXPECT_EQ(fake.errors.code(), 0);
  EXPECT_EQ(receive(), "");
  EXPECT_EQ(fake.errors.code(), 24);
}

TEST_F(TcpLoopbackTest, APeerThatClosesAtOnceGivesNothingAndNoError) {
  ScriptedPeer peer([](Descriptor&, Released) {});
  open(peer);
  EXPECT_EQ(receive(), "");
  EXPECT_EQ(fake.errors.code(), 0);
  EXPECT_EQ(receive(), "");
  EXPECT_EQ(fake.errors.code(), 0);
}

TEST_F(TcpLoopbackTest, AResetKeepsTheBytesGatheredAndStoresADeviceError) {
  const std::string answer = fakes::byte_pattern(5000);
  ScriptedPeer peer([&](Descriptor& connection, Released) {
    loopback::send_all(connection.get(), answer);
    loopback::reset_connection(connection);
  });
  open(peer);
  peer.wait_finished();
  EXPECT_EQ(receive(), answer.substr(0, 4096));
  EXPECT_EQ(fake.errors.code(), 0);
  // The pending bytes come with the reset's code instead of being lost.
  EXPECT_EQ(receive(), answer.substr(4096));
  EXPECT_EQ(fake.errors.code(), 57);
}

TEST_F(TcpLoopbackTest, SendsEveryByteInOrder) {
  const std::string lines[] = {
      "GET http://host/path?query=1 2&x HTTP/1.0\r\n",
      std::string("Bytes: \0\x01\xFF\r\n", 12),
      "\r\n",
      fakes::byte_pattern(3'000'000),
  };
  std::string expected;
  for (const std::string& line : lines) expected += line;
  std::string arrived;
  ScriptedPeer peer([&](Descriptor& connection, Released) {
    arrived = loopback::receive_all(connection.get(), expected.size());
    loopback::send_all(connection.get(), "done");
  });
  open(peer);
  for (const std::string& line : lines) channels::send_text(services(), 1, line);
  EXPECT_EQ(fake.errors.code(), 0);
  EXPECT_EQ(receive(), "done");
  peer.wait_finished();
  EXPECT_EQ(arrived.size(), expected.size());
  EXPECT_TRUE(arrived == expected);
}

TEST_F(TcpLoopbackTest, SendingToAResetConnectionFailsQuietly) {
  ScriptedPeer peer(
      [](Descriptor& connection, Released) { loopback::reset_connection(connection); });
  open(peer);
  peer.wait_finished();
  // The receive sees the reset; the sends after it fail with a code
  // instead of a signal that would end the process.
  EXPECT_EQ(receive(), "");
  EXPECT_EQ(fake.errors.code(), 57);
  for (int round = 0; round < 3; ++round)
    channels::send_text(services(), 1, fakes::byte_pattern(100000));
  EXPECT_EQ(fake.errors.code(), 57);
  EXPECT_NE(fake.table.find_channel(1), nullptr);
}

TEST_F(TcpLoopbackTest, CloseEndsTheConnectionForThePeer) {
  std::string arrived = "not yet";
  ScriptedPeer peer([&](Descriptor& connection, Released) {
    arrived = loopback::receive_all(connection.get(), 1 << 20);
  });
  open(peer);
  channels::send_text(services(), 1, "last words");
  channels::close_channel(services(), 1, channels::RequiredKind::tcp_connection);
  peer.wait_finished();
  EXPECT_EQ(arrived, "last words");
  EXPECT_EQ(fake.table.find_channel(1), nullptr);
  EXPECT_EQ(fake.errors.code(), 0);
}

TEST_F(TcpLoopbackTest, ARefusedConnectionLeavesTheNumberFree) {
  // A bound socket that does not listen refuses every connection.
  const loopback::LoopbackSocket closed_port(false);
  ASSERT_NE(closed_port.port(), 0);
  channels::open_tcp_channel(services(), 1, "127.0.0.1", "http", closed_port.port(), 60000);
  EXPECT_EQ(fake.errors.code(), 57);
  EXPECT_EQ(fake.table.find_channel(1), nullptr);
  const int calls = sockets.calls;
  channels::close_channel(services(), 1, channels::RequiredKind::tcp_connection);
  EXPECT_EQ(sockets.calls, calls);

  // The number opens again.
  ScriptedPeer peer(
      [](Descriptor& connection, Released) { loopback::send_all(connection.get(), "hello"); });
  channels::open_tcp_channel(services(), 1, "127.0.0.1", "http", peer.port(), 60000);
  EXPECT_NE(fake.table.find_channel(1), nullptr);
  EXPECT_EQ(receive(), "hello");
}

TEST_F(TcpLoopbackTest, AnUnknownServiceLeavesTheNumberFree) {
  channels::open_tcp_channel(services(), 1, "127.0.0.1", "no-such-service-here", -1, 60000);
  EXPECT_EQ(fake.errors.code(), 57);
  EXPECT_EQ(fake.table.find_channel(1), nullptr);
}

}  // namespace
