/*
 * Sends text over a fake TCP connection and checks which bytes leave, how waits and sends
 * alternate, and which error code is left. The fixture opens channel 1 anew for its tests, while
 * the failure tests build a FakeConnection of their own. A test scripts the fake first, through
 * writable_waits, send_limits and send_error, then calls channels::send_text and reads back what
 * the fake recorded. Two rules run through the tests: a wait comes before each send, and a failed
 * text bars its channel for later ones.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "channels/tcp_channel.h"
#include "fakes/fake_channel_services.h"
#include "fakes/fake_chunk_store.h"
#include "fakes/fake_files.h"
#include "fakes/fake_sockets.h"

namespace {

using platform::WaitResult;
using Calls = std::vector<std::string>;

class TcpSendTest : public ::testing::Test {
 protected:
  // The calls made by the open are cleared, so that calls() holds only what send_text did.
  TcpSendTest() {
    fakes::know_test_service(sockets);
    channels::open_tcp_channel(fake.services, 1, "forecast.test", "http", -1, 1500);
    sockets.clear_calls();
  }

  void send(std::string text, std::int16_t number = 1) {
    channels::send_text(fake.services, number, std::move(text));
  }

  // fake is built from the other two, so they have to be declared before it.
  fakes::FakeSockets sockets;
  fakes::FakeFiles files;
  fakes::FakeChannelServices fake{sockets, files};
};

TEST_F(TcpSendTest, SendsEveryByteInOrderAfterAWait) {
  // The length is given because a plain C string would end at the NUL after the slash.
  const std::string line("GET /\0x\xFF HTTP/1.0\r\n", 20);
  send(line);
  EXPECT_EQ(sockets.sent, line);
  EXPECT_EQ(sockets.calls(), (Calls{"wait_writable", "send_bytes"}));
  ASSERT_EQ(sockets.wait_intervals.size(), 1u);
  // The 1500 passed to the open comes back split into 1 second and 500000 microseconds.
  EXPECT_EQ(sockets.wait_intervals[0].seconds, 1u);
  EXPECT_EQ(sockets.wait_intervals[0].microseconds, 500000u);
  EXPECT_EQ(fake.errors.code(), 0);
}

TEST_F(TcpSendTest, GoesOnWithTheRestAfterAPartialSend) {
  // Of the 10 bytes the first send takes 3, the second none and the third 4; with the limits used
  // up, the last takes the remaining 3. The sizes offered are therefore 10, 7, 7 and 3.
  sockets.send_limits = {3, 0, 4};
  send("abcdefghij");
  EXPECT_EQ(sockets.sent, "abcdefghij");
  EXPECT_EQ(sockets.send_sizes, (std::vector<std::size_t>{10, 7, 7, 3}));
  EXPECT_EQ(sockets.count("wait_writable"), 4);
  EXPECT_EQ(fake.errors.code(), 0);
}

TEST_F(TcpSendTest, AnEmptyTextMakesOneWaitAndOneEmptySend) {
  send("");
  EXPECT_EQ(sockets.calls(), (Calls{"wait_writable", "send_bytes"}));
  EXPECT_EQ(sockets.send_sizes, std::vector<std::size_t>{0});
  EXPECT_EQ(fake.errors.code(), 0);
}

struct SendFailure {
  const char* what;
  std::vector<fakes::ScriptedWait> waits;
  // A limit of -1 makes that send fail with send_error; the others cap how many bytes it takes.
  std::vector<std::int64_t> limits;
  int send_error;
  std::string expected_sent;
  std::uint8_t expected_code;
};

// A failed wait or send gives 57, or 70 when the error is the in-progress one; running out of time
// gives 24. Bytes taken before the failure still count as sent, such as "requ" after a limit of 4.
std::vector<SendFailure> send_failures() {
  const int in_progress = fakes::FakeSockets::in_progress_error();
  return {
      {"wait fails", {{WaitResult::failed, 10038}}, {}, 0, "", 57},
      {"wait fails in progress", {{WaitResult::failed, in_progress}}, {}, 0, "", 70},
      {"not writable in time", {{WaitResult::timed_out, 0}}, {}, 0, "", 24},
      {"send fails", {}, {-1}, 10054, "", 57},
      {"send fails in progress", {}, {-1}, in_progress, "", 70},
      {"send fails after a part", {}, {4, -1}, 10053, "requ", 57},
      {"time-out after a part",
       {{WaitResult::ready, 0}, {WaitResult::timed_out, 0}},
       {4},
       0,
       "requ",
       24},
      // A peer that stops reading: short takes, a send with no room that
      // takes nothing, then a wait that ends with no room.
      {"short takes, no room, then no room in time",
       {{WaitResult::ready, 0},
        {WaitResult::ready, 0},
        {WaitResult::ready, 0},
        {WaitResult::ready, 0},
        {WaitResult::timed_out, 0}},
       {3, 0, 2, 0},
       0,
       "reque",
       24},
  };
}

TEST(TcpSendFailure, DropsTheRestAndSendsNothingMore) {
  for (const SendFailure& test : send_failures()) {
    SCOPED_TRACE(test.what);
    fakes::FakeConnection connection;
    auto& [sockets, files, fake] = connection;
    sockets.writable_waits.assign(test.waits.begin(), test.waits.end());
    sockets.send_limits.assign(test.limits.begin(), test.limits.end());
    sockets.send_error = test.send_error;

    channels::send_text(fake.services, 1, "request line\r\n");
    EXPECT_EQ(fake.errors.code(), test.expected_code);
    EXPECT_EQ(sockets.sent, test.expected_sent);

    // Every later text is refused at once with the same code, without a
    // wait or a send: the peer must never get a line joined to a cut one.
    // Another code in between shows that the refusal raises its own.
    channels::send_text(fake.services, 2, "no channel");
    ASSERT_EQ(fake.errors.code(), 52);
    sockets.clear_calls();
    for (const char* next : {"next\r\n", ""}) {
      channels::send_text(fake.services, 1, next);
      EXPECT_EQ(fake.errors.code(), test.expected_code);
      fake.errors.raise_error(52);
    }
    EXPECT_EQ(sockets.calls(), Calls{});
    EXPECT_EQ(sockets.sent, test.expected_sent);

    // The connection stays open: the answer can still be received.
    sockets.peer = {fakes::PeerEvent::data("answer"), fakes::PeerEvent::close()};
    fakes::MovingStore store;
    EXPECT_EQ(fakes::take_chunk(fake.services, 1, 4096, store), "answer");
    EXPECT_EQ(sockets.count("close_socket"), 0);
  }
}

TEST(TcpSendFailure, ASendThatSucceedsLeavesTheNextFree) {
  fakes::FakeConnection connection;
  auto& [sockets, files, fake] = connection;
  // Short takes and a send with no room are no failure.
  sockets.send_limits = {3, 0};
  channels::send_text(fake.services, 1, "first\r\n");
  channels::send_text(fake.services, 1, "second\r\n");
  EXPECT_EQ(sockets.sent, "first\r\nsecond\r\n");
  EXPECT_EQ(fake.errors.code(), 0);
}

// Channel 3 was never opened and gives 52; channel 2 is open but is a file, and gives 54.
TEST_F(TcpSendTest, RefusesAChannelThatIsNotAnOpenConnection) {
  channels::open_output_file(fake.services, 2, "out.html", 128);
  ASSERT_EQ(fake.errors.code(), 0);
  send("text", 3);
  EXPECT_EQ(fake.errors.code(), 52);
  send("text", 2);
  EXPECT_EQ(fake.errors.code(), 54);
  EXPECT_EQ(sockets.calls(), Calls{});
  EXPECT_EQ(files.count("write"), 0);
}

}  // namespace
