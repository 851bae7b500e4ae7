#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>

#include "channels/channel_table.h"
#include "channels/tcp_channel.h"
#include "fakes/byte_pattern.h"
#include "fakes/call_recorder.h"
#include "fakes/fake_channel_services.h"
#include "fakes/fake_chunk_store.h"
#include "fakes/fake_files.h"
#include "platform/posix/posix_sockets.h"
#include "tcp_loopback_peer.h"

namespace {

using loopback::Descriptor;
using loopback::ScriptedPeer;
using Released = std::shared_future<void>;

class TcpLoopbackTest : public ::testing::Test {
 protected:
  void open(const ScriptedPeer& peer, std::uint32_t timeout_ms = 60000) {
    ASSERT_NE(peer.port(), 0);
    channels::open_tcp_channel(services(), 1, "127.0.0.1", "http", peer.port(), timeout_ms);
    ASSERT_EQ(fake.errors.code(), 0);
  }
  // Opens the channel to a peer that sends all of `answer` and closes, and
  // returns once both are there.
  void open_after_answer(const std::string& answer) {
    answering_.emplace([answer](Descriptor& connection, Released) {
      loopback::send_all(connection.get(), answer);
    });
    open(*answering_);
    answering_->wait_finished();
  }
  // One chunk, received into the store and appended there as the program
  // does.
  std::string receive(std::int32_t limit = 4096) {
    return fakes::take_chunk(services(), 1, limit, store);
  }
  channels::ChannelServices& services() { return fake.services; }

  fakes::MovingStore store;
  platform::posix::PosixSockets real_sockets;
  fakes::RecordingSockets sockets{real_sockets};
  fakes::FakeFiles files;
  fakes::FakeChannelServices fake{sockets, files};

 private:
  std::optional<ScriptedPeer> answering_;
};

// Over a real socket, as the fake cases show it: chunks of the limit, and
// what is already received is handed out without another socket call.
TEST_F(TcpLoopbackTest, AnAnswerInOnePieceComesInChunksOfTheLimit) {
  const std::string answer = fakes::byte_pattern(5000);
  // The whole answer and the close are there before the first receive.
  open_after_answer(answer);
  EXPECT_EQ(receive(), answer.substr(0, 4096));
  const int calls = sockets.total();
  EXPECT_EQ(receive(100), answer.substr(4096, 100));
  EXPECT_EQ(receive(804), answer.substr(4196, 804));
  EXPECT_EQ(sockets.total(), calls);
  EXPECT_EQ(receive(), "");
  EXPECT_EQ(fake.errors.code(), 0);
  channels::close_channel(services(), 1, channels::RequiredKind::tcp_connection);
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
  // The reset waits until the open is done: one that came while the open
  // still looked at its attempt would fail the open itself.
  ScriptedPeer peer([&](Descriptor& connection, Released released) {
    released.wait();
    loopback::send_all(connection.get(), answer);
    loopback::reset_connection(connection);
  });
  open(peer);
  peer.release();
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
  ScriptedPeer peer([](Descriptor& connection, Released released) {
    released.wait();
    loopback::reset_connection(connection);
  });
  open(peer);
  peer.release();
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
  const int calls = sockets.total();
  channels::close_channel(services(), 1, channels::RequiredKind::tcp_connection);
  EXPECT_EQ(sockets.total(), calls);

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
