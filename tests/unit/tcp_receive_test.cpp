#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "channels/tcp_channel.h"
#include "fakes/fake_channel_services.h"
#include "fakes/fake_files.h"
#include "fakes/fake_sockets.h"

namespace {

using fakes::PeerEvent;
using platform::WaitResult;
using Calls = std::vector<std::string>;

// Bytes of every value, zero included, so that nothing is lost as text.
std::string pattern(std::size_t size, unsigned seed = 0) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + seed) % 256);
  return bytes;
}

// A chunk store that moves its bytes to a new place at every request for
// room, so that nothing can rely on an old address. It checks that chunks
// are appended where they lie.
class MovingStore final : public channels::ChunkStore {
 public:
  std::uint8_t* room_at_end(std::size_t count) override {
    ++requests;
    if (out_of_memory) return nullptr;
    std::vector<std::uint8_t> moved(std::max(block.size(), size + count));
    std::copy(block.begin(), block.end(), moved.begin());
    block.swap(moved);
    return block.data() + size;
  }
  bool append(std::string_view chunk) {
    if (chunk.empty()) return true;
    EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(chunk.data()), block.data() + size)
        << "the chunk is not at the store's end";
    size += chunk.size();
    return true;
  }
  std::string bytes() const { return std::string(block.begin(), block.begin() + size); }

  std::vector<std::uint8_t> block;
  std::size_t size = 0;
  int requests = 0;
  bool out_of_memory = false;
};

class TcpReceiveTest : public ::testing::Test {
 protected:
  TcpReceiveTest() {
    fakes::know_test_service(sockets);
    fake.open_test_connection();
    sockets.calls.clear();
  }

  std::string receive(std::int32_t limit = 4096, std::int16_t number = 1) {
    return std::string(channels::receive_chunk(fake.services, number, limit));
  }

  fakes::FakeSockets sockets;
  fakes::FakeFiles files;
  fakes::FakeChannelServices fake{sockets, files};
};

TEST_F(TcpReceiveTest, HandsOutAnAnswerInChunksOfTheLimit) {
  const std::string answer = pattern(5000);
  sockets.peer = {PeerEvent::data(answer), PeerEvent::close()};

  EXPECT_EQ(receive(), answer.substr(0, 4096));
  EXPECT_EQ(sockets.calls, (Calls{"wait_readable", "receive_bytes"}));
  sockets.calls.clear();
  // The rest, then a wait and a receive that finds the peer gone.
  EXPECT_EQ(receive(), answer.substr(4096));
  EXPECT_EQ(sockets.calls, (Calls{"wait_readable", "receive_bytes"}));
  sockets.calls.clear();
  EXPECT_EQ(receive(), "");
  EXPECT_EQ(sockets.calls, (Calls{"wait_readable", "receive_bytes"}));
  EXPECT_EQ(fake.errors.code(), 0);
  // Every receive asks for the whole buffer, whatever the limit.
  EXPECT_EQ(sockets.receive_sizes, (std::vector<std::size_t>(3, 65536)));
}

TEST_F(TcpReceiveTest, ALimitBelowThePendingCountMakesNoSocketCall) {
  const std::string answer = pattern(1000);
  sockets.peer = {PeerEvent::data(answer)};
  EXPECT_EQ(receive(10), answer.substr(0, 10));
  sockets.calls.clear();
  for (std::size_t at = 10; at < 990; at += 10) {
    EXPECT_EQ(receive(10), answer.substr(at, 10));
  }
  EXPECT_EQ(sockets.calls, Calls{});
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
  const std::string answer = pattern(70000, 3);
  sockets.peer = {PeerEvent::data(answer)};
  EXPECT_EQ(receive(100000), answer);
  EXPECT_EQ(sockets.count("receive_bytes"), 2);
  EXPECT_EQ(fake.errors.code(), 0);
}

TEST_F(TcpReceiveTest, PendingBytesThenASilentPeerGiveTheBytesWithoutACode) {
  const std::string answer = pattern(5000);
  sockets.peer = {PeerEvent::data(answer)};
  EXPECT_EQ(receive(), answer.substr(0, 4096));
  sockets.calls.clear();
  EXPECT_EQ(receive(), answer.substr(4096));
  EXPECT_EQ(sockets.calls, Calls{"wait_readable"});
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
       {PeerEvent::data(std::string(100, 'y'))},
       {},
       1004,
       0},
      {"pending bytes, then more than the room",
       904,
       {PeerEvent::data(std::string(5000, 'y'))},
       {},
       4096,
       0},
  };
}

TEST(TcpReceiveCases, GiveTheBytesAndTheCode) {
  for (const bool into_store : {false, true}) {
    for (const ReceiveCase& test : receive_cases()) {
      SCOPED_TRACE(std::string(test.what) + (into_store ? ", into a store" : ""));
      fakes::FakeSockets sockets;
      fakes::know_test_service(sockets);
      fakes::FakeFiles files;
      fakes::FakeChannelServices fake{sockets, files};
      fake.open_test_connection();
      ASSERT_EQ(fake.errors.code(), 0);
      MovingStore store;
      // A call into a store leaves its chunk at the store's end; the caller
      // appends it there before the next call.
      auto take = [&](std::int32_t limit) {
        if (!into_store) return std::string(channels::receive_chunk(fake.services, 1, limit));
        const std::string_view chunk = channels::receive_chunk(fake.services, 1, limit, &store);
        EXPECT_TRUE(store.append(chunk));
        return std::string(chunk);
      };

      const std::string earlier = pattern(4096 + test.pending, 5);
      if (test.pending != 0) {
        sockets.peer = {PeerEvent::data(earlier)};
        ASSERT_EQ(take(4096), earlier.substr(0, 4096));
      }
      sockets.peer.assign(test.peer.begin(), test.peer.end());
      sockets.readable_waits.assign(test.waits.begin(), test.waits.end());

      const std::string chunk = take(4096);
      EXPECT_EQ(chunk.size(), test.expected_bytes);
      EXPECT_EQ(chunk.substr(0, test.pending), earlier.substr(4096));
      EXPECT_EQ(fake.errors.code(), test.expected_code);
      // Whatever happened, the connection is still open.
      EXPECT_NE(fake.table.find_channel(1), nullptr);
      EXPECT_EQ(sockets.count("close_socket"), 0);
    }
  }
}

TEST_F(TcpReceiveTest, AStoreTakesEveryReceiveAtItsEndWhateverItsMoves) {
  const std::string answer = pattern(75000, 9);
  sockets.peer = {PeerEvent::data(answer.substr(0, 5000)), PeerEvent::data(answer.substr(5000)),
                  PeerEvent::close()};
  MovingStore store;
  for (;;) {
    const std::string_view chunk = channels::receive_chunk(fake.services, 1, 4096, &store);
    ASSERT_LE(chunk.size(), 4096u);
    store.append(chunk);
    if (chunk.empty()) break;
  }
  EXPECT_EQ(store.bytes(), answer);
  EXPECT_EQ(fake.errors.code(), 0);
  // Every receive still asks for a whole buffer.
  EXPECT_EQ(sockets.receive_sizes, std::vector<std::size_t>(sockets.receive_sizes.size(), 65536));
}

TEST_F(TcpReceiveTest, PendingBytesFollowTheCallerBetweenAStoreAndNone) {
  const std::string answer = pattern(12000, 4);
  sockets.peer = {PeerEvent::data(answer), PeerEvent::close()};
  MovingStore store;
  std::string_view chunk = channels::receive_chunk(fake.services, 1, 4096, &store);
  store.append(chunk);
  EXPECT_EQ(store.bytes(), answer.substr(0, 4096));
  // Without a store the next bytes come from the channel itself.
  EXPECT_EQ(receive(), answer.substr(4096, 4096));
  chunk = channels::receive_chunk(fake.services, 1, 4096, &store);
  store.append(chunk);
  EXPECT_EQ(store.bytes(), answer.substr(0, 4096) + answer.substr(8192));
  EXPECT_EQ(sockets.count("receive_bytes"), 2);
}

TEST_F(TcpReceiveTest, AStoreWithoutRoomGivesSevenAndKeepsTheBytes) {
  const std::string answer = pattern(5000, 6);
  sockets.peer = {PeerEvent::data(answer), PeerEvent::close()};
  MovingStore store;
  store.out_of_memory = true;
  EXPECT_EQ(channels::receive_chunk(fake.services, 1, 4096, &store), "");
  EXPECT_EQ(fake.errors.code(), 7);
  EXPECT_EQ(sockets.calls, Calls{});
  // Pending bytes that the store has no room for stay with the channel.
  EXPECT_EQ(receive(), answer.substr(0, 4096));
  EXPECT_EQ(channels::receive_chunk(fake.services, 1, 4096, &store), "");
  EXPECT_EQ(receive(), answer.substr(4096));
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
  EXPECT_EQ(sockets.calls, Calls{});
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
  EXPECT_EQ(sockets.calls, Calls{});
  EXPECT_EQ(files.count("write"), 0);
}

}  // namespace
