#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "channels/tcp_channel.h"
#include "fakes/byte_pattern.h"
#include "fakes/fake_channel_services.h"
#include "fakes/fake_chunk_store.h"
#include "fakes/fake_files.h"
#include "fakes/fake_sockets.h"

namespace {

using fakes::PeerEvent;
using platform::WaitResult;
using Calls = std::vector<std::string>;

using fakes::byte_pattern;

class TcpReceiveTest : public ::testing::Test {
 protected:
  TcpReceiveTest() {
    fakes::know_test_service(sockets);
    fake.open_test_connection();
    sockets.clear_calls();
  }

  // One chunk, received into the store and appended there as the program
  // does.
  std::string receive(std::int32_t limit = 4096, std::int16_t number = 1) {
    return fakes::take_chunk(fake.services, number, limit, store);
  }

  fakes::MovingStore store;
  fakes::FakeSockets sockets;
  fakes::FakeFiles files;
  fakes::FakeChannelServices fake{sockets, files};
};

TEST_F(TcpReceiveTest, HandsOutAnAnswerInChunksOfTheLimit) {
  const std::string answer = byte_pattern(5000);
  sockets.peer = {PeerEvent::data(answer), PeerEvent::close()};

  EXPECT_EQ(receive(), answer.substr(0, 4096));
  EXPECT_EQ(sockets.calls(), (Calls{"wait_readable", "receive_bytes"}));
  sockets.clear_calls();
  // The rest, then a wait and a receive that finds the peer gone.
  EXPECT_EQ(receive(), answer.substr(4096));
  EXPECT_EQ(sockets.calls(), (Calls{"wait_readable", "receive_bytes"}));
  sockets.clear_calls();
  EXPECT_EQ(receive(), "");
  EXPECT_EQ(sockets.calls(), (Calls{"wait_readable", "receive_bytes"}));
  EXPECT_EQ(fake.errors.code(), 0);
  // Every receive asks for all the room that the store offers, whatever the
  // limit.
  EXPECT_EQ(sockets.receive_sizes, (std::vector<std::size_t>(3, 65536)));
}

TEST_F(TcpReceiveTest, ALimitBelowThePendingCountMakesNoSocketCall) {
  const std::string answer = byte_pattern(1000);
  sockets.peer = {PeerEvent::data(answer)};
  EXPECT_EQ(receive(10), answer.substr(0, 10));
  sockets.clear_calls();
  for (std::size_t at = 10; at < 990; at += 10) {
    EXPECT_EQ(receive(10), answer.substr(at, 10));
  }
  EXPECT_EQ(sockets.calls(), Calls{});
  EXPECT_EQ(fake.errors.code(), 0);
}

TEST_F(TcpReceiveTest, AShortReadEndsTheCallEvenWithRoomLeft) {
  sockets.peer = {PeerEvent::data("first"), PeerEvent::data("second"), PeerEvent::close()};
  EXPECT_EQ(receive(), "first");
  EXPECT_EQ(receive(), "second");
  EXPECT_EQ(receive(), "");
  EXPECT_EQ(fake.errors.code(), 0);
}

TEST_F(TcpReceiveTest, AFullReceiveGoesOnToTheNextOne) {
  const std::string answer = byte_pattern(70000, 3);
  sockets.peer = {PeerEvent::data(answer)};
  EXPECT_EQ(receive(100000), answer);
  EXPECT_EQ(sockets.count("receive_bytes"), 2);
  EXPECT_EQ(fake.errors.code(), 0);
}

TEST_F(TcpReceiveTest, PendingBytesThenASilentPeerGiveTheBytesWithoutACode) {
  const std::string answer = byte_pattern(5000);
  sockets.peer = {PeerEvent::data(answer)};
  EXPECT_EQ(receive(), answer.substr(0, 4096));
  sockets.clear_calls();
  EXPECT_EQ(receive(), answer.substr(4096));
  EXPECT_EQ(sockets.calls(), Calls{"wait_readable"});
  EXPECT_EQ(fake.errors.code(), 0);
  EXPECT_EQ(receive(), "");
  EXPECT_EQ(fake.errors.code(), 24);
}

TEST_F(TcpReceiveTest, EachWaitUsesTheWholeInterval) {
  sockets.peer = {PeerEvent::data("a"), PeerEvent::data("b")};
  receive();
  receive();
  receive();
  ASSERT_EQ(sockets.wait_intervals.size(), 3u);
  for (const platform::WaitInterval& interval : sockets.wait_intervals) {
    EXPECT_EQ(interval.seconds, 60u);
    EXPECT_EQ(interval.microseconds, 0u);
  }
}

// What the peer or the platform does, and what one receive_chunk call of
// limit 4096 makes of it, after an earlier call left `pending` bytes.
struct ReceiveCase {
  const char* what;
  std::size_t pending;
  std::vector<PeerEvent> peer;
  std::vector<fakes::ScriptedWait> waits;
  std::size_t expected_bytes;
  std::uint8_t expected_code;
};

int in_progress() {
  return fakes::FakeSockets::in_progress_error();
}

std::vector<ReceiveCase> receive_cases() {
  return {
      {"peer closed at once", 0, {PeerEvent::close()}, {}, 0, 0},
      {"silent peer", 0, {}, {}, 0, 24},
      {"silent peer after pending bytes", 904, {}, {}, 904, 0},
      {"reset", 0, {PeerEvent::failure(10054)}, {}, 0, 57},
      {"interrupted receive", 0, {PeerEvent::failure(10004)}, {}, 0, 57},
      {"receive in progress", 0, {PeerEvent::failure(in_progress())}, {}, 0, 70},
      {"reset after pending bytes", 904, {PeerEvent::failure(10054)}, {}, 904, 57},
      {"wait fails", 0, {PeerEvent::data("x")}, {{WaitResult::failed, 10038}}, 0, 57},
      {"wait fails in progress", 0, {}, {{WaitResult::failed, in_progress()}}, 0, 70},
      {"wait fails after pending bytes", 904, {}, {{WaitResult::failed, 10038}}, 904, 57},
      {"wait times out with data there",
       0,
       {PeerEvent::data("x")},
       {{WaitResult::timed_out, 0}},
       0,
       24},
      {"pending bytes, then a short read",
       904,
       {PeerEvent::data(byte_pattern(100, 17))},
       {},
       1004,
       0},
      {"pending bytes, then more than the room",
       904,
       {PeerEvent::data(byte_pattern(5000, 17))},
       {},
       4096,
       0},
  };
}

TEST(TcpReceiveCases, GiveTheBytesAndTheCode) {
  for (const ReceiveCase& test : receive_cases()) {
    SCOPED_TRACE(test.what);
    fakes::FakeConnection connection;
    auto& [sockets, files, fake] = connection;
    ASSERT_EQ(fake.errors.code(), 0);
    fakes::MovingStore store;

    const std::string earlier = byte_pattern(4096 + test.pending, 5);
    if (test.pending != 0) {
      sockets.peer = {PeerEvent::data(earlier)};
      ASSERT_EQ(fakes::take_chunk(fake.services, 1, 4096, store), earlier.substr(0, 4096));
    }
    sockets.peer.assign(test.peer.begin(), test.peer.end());
    sockets.readable_waits.assign(test.waits.begin(), test.waits.end());
    // What the chunk holds when it is right: the pending bytes, then what
    // the peer sent, in order.
    std::string arriving = earlier.substr(4096);
    for (const PeerEvent& event : test.peer) arriving += event.bytes;

    const std::string chunk = fakes::take_chunk(fake.services, 1, 4096, store);
    EXPECT_EQ(chunk.size(), test.expected_bytes);
    EXPECT_EQ(chunk, arriving.substr(0, test.expected_bytes));
    EXPECT_EQ(store.bytes(), (test.pending != 0 ? earlier.substr(0, 4096) : "") + chunk);
    EXPECT_EQ(fake.errors.code(), test.expected_code);
    // Whatever happened, the connection is still open.
    EXPECT_NE(fake.table.find_channel(1), nullptr);
    EXPECT_EQ(sockets.count("close_socket"), 0);
  }
}

TEST_F(TcpReceiveTest, AStoreTakesEveryReceiveAtItsEndWhateverItsMoves) {
  const std::string answer = byte_pattern(75000, 9);
  sockets.peer = {PeerEvent::data(answer.substr(0, 5000)), PeerEvent::data(answer.substr(5000)),
                  PeerEvent::close()};
  for (;;) {
    const std::string chunk = receive();
    ASSERT_LE(chunk.size(), 4096u);
    if (chunk.empty()) break;
  }
  EXPECT_EQ(store.bytes(), answer);
  EXPECT_EQ(fake.errors.code(), 0);
}

// How much room the store offers beyond the least that a receive needs, and
// what each receive then asks the socket for.
TEST_F(TcpReceiveTest, AReceiveAsksForAllTheRoomAtTheStoresEndUpToOneMegabyte) {
  struct Case {
    std::size_t extra_room;
    std::size_t asked;
  };
  for (const Case test : {Case{0, 65536}, Case{100000, 165536}, Case{3 << 20, 1 << 20}}) {
    SCOPED_TRACE(test.extra_room);
    fakes::FakeConnection connection;
    auto& [sockets, files, fake] = connection;
    fakes::MovingStore store;
    store.extra_room = test.extra_room;
    const std::string answer = byte_pattern(test.asked + 1000, 3);
    sockets.peer = {PeerEvent::data(answer), PeerEvent::close()};

    std::string taken;
    for (;;) {
      const std::string chunk = fakes::take_chunk(fake.services, 1, 4096, store);
      if (chunk.empty()) break;
      taken += chunk;
    }
    EXPECT_EQ(taken, answer);
    EXPECT_EQ(store.bytes(), answer);
    EXPECT_EQ(fake.errors.code(), 0);
    // One full receive, one with the rest, one that finds the peer gone:
    // one wait before each.
    ASSERT_EQ(sockets.receive_sizes.size(), 3u);
    EXPECT_EQ(sockets.receive_sizes[0], test.asked);
    EXPECT_EQ(sockets.count("wait_readable"), 3);
  }
}

TEST_F(TcpReceiveTest, AStoreWithoutRoomGivesSevenAndKeepsTheBytes) {
  const std::string answer = byte_pattern(5000, 6);
  store.out_of_memory = true;
  sockets.peer = {PeerEvent::data(answer), PeerEvent::close()};
  EXPECT_EQ(receive(), "");
  EXPECT_EQ(fake.errors.code(), 7);
  // No room, no receive: the socket was not touched.
  EXPECT_EQ(sockets.calls(), Calls{});

  store.out_of_memory = false;
  EXPECT_EQ(receive(), answer.substr(0, 4096));
  // Pending bytes for which the store has no room stay pending.
  store.out_of_memory = true;
  EXPECT_EQ(receive(), "");
  store.out_of_memory = false;
  EXPECT_EQ(receive(), answer.substr(4096));
  EXPECT_EQ(receive(), "");
  EXPECT_EQ(store.bytes(), answer);
}

TEST_F(TcpReceiveTest, AFailedReceiveLeavesTheConnectionUsable) {
  sockets.peer = {PeerEvent::failure(10004), PeerEvent::data("after"), PeerEvent::close()};
  EXPECT_EQ(receive(), "");
  EXPECT_EQ(fake.errors.code(), 57);
  EXPECT_EQ(receive(), "after");
  EXPECT_EQ(receive(), "");
}

TEST_F(TcpReceiveTest, ALimitBelowOneHandsOutNothingAndCallsNothing) {
  sockets.peer = {PeerEvent::data("abc")};
  for (const std::int32_t limit : {0, -1, -4096}) {
    EXPECT_EQ(receive(limit), "") << limit;
  }
  EXPECT_EQ(sockets.calls(), Calls{});
  EXPECT_EQ(fake.errors.code(), 0);
  // Nothing was taken away from the connection.
  EXPECT_EQ(receive(), "abc");
}

TEST_F(TcpReceiveTest, RefusesAChannelThatIsNotAnOpenConnection) {
  channels::open_output_file(fake.services, 2, "out.html", 128);
  ASSERT_EQ(fake.errors.code(), 0);
  sockets.peer = {PeerEvent::data("abc")};
  EXPECT_EQ(receive(4096, 5), "");
  EXPECT_EQ(fake.errors.code(), 52);
  EXPECT_EQ(receive(4096, -1), "");
  EXPECT_EQ(fake.errors.code(), 52);
  EXPECT_EQ(receive(4096, 2), "");
  EXPECT_EQ(fake.errors.code(), 54);
  EXPECT_EQ(sockets.calls(), Calls{});
  EXPECT_EQ(files.count("write"), 0);
}

}  // namespace
