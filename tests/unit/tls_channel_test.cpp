/*
 * Runs a TLS session over an open TCP channel, from the handshake to the close, with fakes in
 * place of the sockets and the TLS library. A test scripts in sockets.peer what the service does,
 * calls the channel functions, and then reads the outcome from the error code, the channel table,
 * the bytes sent and the list of socket calls. The script must be set before the call that reads
 * it. Two parameterized suites build their own fakes and go through tables of failed handshakes
 * and of ways an answer can end.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "channels/tcp_channel.h"
#include "fakes/byte_pattern.h"
#include "fakes/fake_channel_services.h"
#include "fakes/fake_chunk_store.h"
#include "fakes/fake_files.h"
#include "fakes/fake_sockets.h"
#include "fakes/fake_tls.h"
#include "support/named_case.h"

namespace {

using fakes::fake_record;
using fakes::fake_server_hello;
using fakes::PeerEvent;
using platform::TlsStep;
using platform::WaitResult;
using Calls = std::vector<std::string>;

// Channel 1 open to the fake service, TLS not started yet.
class TlsChannelTest : public ::testing::Test {
 protected:
  TlsChannelTest() {
    fakes::know_test_service(sockets);
    fake.services.tls = &tls;
    fake.open_test_connection();
    // Drops the calls made while connecting, so that the exact call lists in the tests begin with
    // TLS.
    sockets.clear_calls();
  }

  void start_tls() { channels::open_tls_session(fake.services, 1, "forecast.test"); }

  // Starts TLS with a service that completes the handshake, then forgets
  // what the handshake sent and called.
  void start_verified_session() {
    sockets.peer = {PeerEvent::data(fake_server_hello())};
    start_tls();
    // A fatal assertion needs a function that returns void, and it ends this helper only, not the
    // test that called it.
    ASSERT_EQ(fake.errors.code(), 0);
    // Tests compare the whole of sent with a single record, which "hellofinished" in front would
    // spoil.
    sockets.sent.clear();
    sockets.send_sizes.clear();
    sockets.clear_calls();
  }

  std::string receive(std::int32_t limit = 4096) {
    return fakes::take_chunk(fake.services, 1, limit, store);
  }

  bool channel_open() { return fake.table.find_channel(1) != nullptr; }

  fakes::MovingStore store;
  fakes::FakeSockets sockets;
  fakes::FakeFiles files;
  fakes::FakeTls tls;
  // Declared after sockets and files because it is built from them, and after tls so that it is
  // destroyed while the object behind services.tls still exists.
  fakes::FakeChannelServices fake{sockets, files};
};

TEST_F(TlsChannelTest, TheHandshakeRunsOverTheChannelsOwnSocketCalls) {
  sockets.peer = {PeerEvent::data(fake_server_hello())};
  start_tls();
  EXPECT_EQ(fake.errors.code(), 0);
  EXPECT_TRUE(channel_open());
  EXPECT_EQ(tls.hosts, std::vector<std::string>{"forecast.test"});
  // The order of calls below shows two sends with one receive between them: the second part goes
  // out only after the service has answered.
  EXPECT_EQ(sockets.sent, "hellofinished");
  EXPECT_EQ(sockets.calls(), (Calls{"wait_writable", "send_bytes", "wait_readable", "receive_bytes",
                                    "wait_writable", "send_bytes"}));
  // Every wait is the channel's own, of one minute.
  for (const platform::WaitInterval& interval : sockets.wait_intervals) {
    EXPECT_EQ(interval.seconds, 60u);
  }
}

TEST_F(TlsChannelTest, AServiceHelloInPiecesTakesAWaitForEachPiece) {
  const std::string hello = fake_server_hello();
  // Cut after the first byte, so the first receive cannot complete the hello and the handshake has
  // to wait for input a second time.
  sockets.peer = {PeerEvent::data(hello.substr(0, 1)), PeerEvent::data(hello.substr(1))};
  start_tls();
  EXPECT_EQ(fake.errors.code(), 0);
  EXPECT_EQ(sockets.count("wait_readable"), 2);
}

// How a handshake ends badly, and the code it leaves.
struct HandshakeCase : test_support::NamedCase {
  // What the fake library reports. It stays at done where the socket, the records or the start are
  // to cause the failure, so that the expected code cannot come from this verdict.
  TlsStep outcome;
  std::vector<PeerEvent> peer;
  std::vector<fakes::ScriptedWait> writable_waits;
  bool start_fails;
  // 77 for a handshake that is refused, cut short or not a handshake at all, 24 for a wait that
  // runs out, 57 for a reset and 7 when no session can be started.
  std::uint8_t expected_code;
};

class TlsHandshakeFailure : public ::testing::TestWithParam<HandshakeCase> {};

TEST_P(TlsHandshakeFailure, ClosesTheChannelWithItsCode) {
  const HandshakeCase& c = GetParam();
  fakes::FakeChannels parts;
  // Bound by reference: a copy of the sockets would take the script while the channel went on
  // using the original.
  auto& [sockets, files, fake] = parts;
  fakes::FakeTls tls;
  tls.outcome = c.outcome;
  tls.start_fails = c.start_fails;
  fakes::know_test_service(sockets);
  fake.services.tls = &tls;
  fake.open_test_connection();
  // Scripted after the connection is open, so that the handshake is the first to meet these events
  // and waits.
  sockets.peer.assign(c.peer.begin(), c.peer.end());
  sockets.writable_waits.assign(c.writable_waits.begin(), c.writable_waits.end());

  channels::open_tls_session(fake.services, 1, "forecast.test");
  EXPECT_EQ(fake.errors.code(), c.expected_code);
  // As after a failed open: the socket closed, the library stopped, the
  // number free.
  EXPECT_EQ(fake.table.find_channel(1), nullptr);
  EXPECT_EQ(sockets.closed_sockets.size(), 1u);
  EXPECT_EQ(sockets.cleanups, 1);
  // Nothing of the request can have gone out.
  EXPECT_EQ(sockets.sent.find("D"), std::string::npos);
}

// An empty peer list is a service that stays silent until the wait runs out, unlike
// PeerEvent::close(), which ends the connection. The names become parts of test names, so they
// must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, TlsHandshakeFailure,
    ::testing::Values(
        HandshakeCase{{"NotVerified"},
                      TlsStep::not_verified,
                      {PeerEvent::data(fake_server_hello())},
                      {},
                      false,
                      77},
        HandshakeCase{{"RefusedByTheLibrary"},
                      TlsStep::failed,
                      {PeerEvent::data(fake_server_hello())},
                      {},
                      false,
                      77},
        HandshakeCase{{"NotAHandshakeRecord"},
                      TlsStep::done,
                      {PeerEvent::data(fake_record('D', "HTTP/1.0 200 OK"))},
                      {},
                      false,
                      77},
        HandshakeCase{{"CutShort"}, TlsStep::done, {PeerEvent::close()}, {}, false, 77},
        HandshakeCase{{"SilentService"}, TlsStep::done, {}, {}, false, 24},
        HandshakeCase{{"Reset"}, TlsStep::done, {PeerEvent::failure(10054)}, {}, false, 57},
        HandshakeCase{
            {"HelloNotTaken"}, TlsStep::done, {}, {{WaitResult::timed_out, 0}}, false, 24},
        HandshakeCase{{"NoSession"}, TlsStep::done, {}, {}, true, 7}),
    ::testing::PrintToStringParamName());

TEST_F(TlsChannelTest, NeedsAnOpenTcpChannel) {
  // The fixture opens channel 1 only. The refusal must leave that channel open and come before the
  // library is given a host.
  channels::open_tls_session(fake.services, 2, "forecast.test");
  EXPECT_EQ(fake.errors.code(), 52);
  EXPECT_TRUE(channel_open());
  EXPECT_TRUE(tls.hosts.empty());
}

TEST_F(TlsChannelTest, AHostIsNamedUpToItsFirstZeroByte) {
  sockets.peer = {PeerEvent::data(fake_server_hello())};
  // The length is spelled out, 13 + 1 + 4 = 18, because a plain literal would already end at the
  // zero byte.
  channels::open_tls_session(fake.services, 1, std::string_view("forecast.test\0evil", 18));
  EXPECT_EQ(tls.hosts, std::vector<std::string>{"forecast.test"});
}

TEST_F(TlsChannelTest, SendsTheTextAsRecords) {
  start_verified_session();
  // Unlike a host name, text is sent whole: the zero byte is one of the 18 bytes expected in the
  // record.
  const std::string line("GET /\0x HTTP/1.0\r\n", 18);
  channels::send_text(fake.services, 1, line);
  EXPECT_EQ(sockets.sent, fake_record('D', line));
  EXPECT_EQ(fake.errors.code(), 0);
}

TEST_F(TlsChannelTest, ASendThatTakesPartGoesOnAfterAWait) {
  start_verified_session();
  // The sends take 4 bytes, none, 3 and then the rest, with a wait before each, which makes four.
  // Taking none is not an error.
  sockets.send_limits = {4, 0, 3};
  channels::send_text(fake.services, 1, "abcdefghij");
  EXPECT_EQ(sockets.sent, fake_record('D', "abcdefghij"));
  EXPECT_EQ(sockets.count("wait_writable"), 4);
  EXPECT_EQ(fake.errors.code(), 0);
}

TEST_F(TlsChannelTest, AServiceThatReadsNothingTimesTheSendOut) {
  start_verified_session();
  sockets.writable_waits = {{WaitResult::timed_out, 0}};
  channels::send_text(fake.services, 1, "GET");
  EXPECT_EQ(fake.errors.code(), 24);
  // The record is cut: nothing more may follow it.
  sockets.clear_calls();
  // The expected list is empty, so this send must give up before its first wait instead of timing
  // out again.
  channels::send_text(fake.services, 1, "more");
  EXPECT_EQ(sockets.calls(), Calls{});
}

TEST_F(TlsChannelTest, ASessionThatCanCarryNoMoreFailsTheSend) {
  start_verified_session();
  // Set after the handshake, so that the failure falls on the send.
  tls.encrypt_fails = true;
  channels::send_text(fake.services, 1, "GET");
  EXPECT_EQ(fake.errors.code(), 57);
  EXPECT_EQ(sockets.sent, "");
}

TEST_F(TlsChannelTest, ReceivesPlaintextUpToTheLimitThenACleanEnd) {
  start_verified_session();
  const std::string answer = fakes::byte_pattern(5000);
  sockets.peer = {PeerEvent::data(fake_record('D', answer) + fake_record('C')), PeerEvent::close()};
  EXPECT_EQ(receive(), answer.substr(0, 4096));
  // The rest waits in the session: no socket call for it.
  sockets.clear_calls();
  // The remaining 5000 - 4096 = 904 bytes.
  EXPECT_EQ(receive(), answer.substr(4096));
  EXPECT_EQ(sockets.calls(), Calls{});
  EXPECT_EQ(receive(), "");
  EXPECT_EQ(fake.errors.code(), 0);
  // After close_notify the channel asks the socket for nothing more.
  EXPECT_EQ(receive(), "");
  EXPECT_EQ(fake.errors.code(), 0);
}

TEST_F(TlsChannelTest, ARecordSplitAcrossReceivesIsJoined) {
  start_verified_session();
  const std::string record = fake_record('D', "forecast");
  // An empty result with code 0 means the end of the answer, so a receive that has only part of a
  // record must wait for more and not return.
  sockets.peer = {PeerEvent::data(record.substr(0, 5)), PeerEvent::data(record.substr(5))};
  EXPECT_EQ(receive(), "forecast");
  EXPECT_EQ(sockets.count("wait_readable"), 2);
  EXPECT_EQ(fake.errors.code(), 0);
}

// How an answer ends, and what the receives make of it: the bytes before
// the end always arrive.
struct AnswerEndCase : test_support::NamedCase {
  std::vector<PeerEvent> end;
  std::uint8_t expected_code;
};

class TlsAnswerEnd : public ::testing::TestWithParam<AnswerEndCase> {};

TEST_P(TlsAnswerEnd, KeepsTheBytesBeforeIt) {
  const AnswerEndCase& c = GetParam();
  fakes::FakeChannels parts;
  auto& [sockets, files, fake] = parts;
  fakes::FakeTls tls;
  fakes::know_test_service(sockets);
  fake.services.tls = &tls;
  fake.open_test_connection();
  sockets.peer = {PeerEvent::data(fake_server_hello())};
  channels::open_tls_session(fake.services, 1, "forecast.test");
  ASSERT_EQ(fake.errors.code(), 0);

  const std::string answer = fakes::byte_pattern(3000);
  // Replaces the script that the handshake has used up. The answer comes first, then the ending
  // under test.
  sockets.peer = {PeerEvent::data(fake_record('D', answer))};
  sockets.peer.insert(sockets.peer.end(), c.end.begin(), c.end.end());
  fakes::MovingStore store;
  std::string gathered;
  // The 3000 bytes fit in one chunk, so a few calls reach the end; the bound keeps a channel that
  // never ends from hanging the test.
  for (int call = 0; call < 10; ++call) {
    const std::string chunk = fakes::take_chunk(fake.services, 1, 4096, store);
    // Added before the error is looked at, so that bytes delivered together with a failure count
    // as well.
    gathered += chunk;
    if (chunk.empty() || fake.errors.code() != 0) break;
  }
  EXPECT_EQ(gathered, answer);
  EXPECT_EQ(fake.errors.code(), c.expected_code);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TlsAnswerEnd,
    ::testing::Values(AnswerEndCase{{"CloseNotify"}, {PeerEvent::data(fake_record('C'))}, 0},
                      AnswerEndCase{{"CloseNotifyThenTcpClose"},
                                    {PeerEvent::data(fake_record('C')), PeerEvent::close()},
                                    0},
                      // In HTTP/1.0 without a length, an end without close_notify may be
                      // a cut: never a clean end.
                      AnswerEndCase{{"TcpCloseWithoutCloseNotify"}, {PeerEvent::close()}, 57},
                      AnswerEndCase{{"FatalAlert"}, {PeerEvent::data(fake_record('A'))}, 57},
                      AnswerEndCase{{"Reset"}, {PeerEvent::failure(10054)}, 57},
                      AnswerEndCase{{"SilentService"}, {}, 24},
                      AnswerEndCase{{"CutRecord"},
                                    {PeerEvent::data(fake_record('D', "tail").substr(0, 4)),
                                     PeerEvent::close()},
                                    57}),
    ::testing::PrintToStringParamName());

TEST_F(TlsChannelTest, ALimitBelowOneTouchesNothing) {
  start_verified_session();
  // A record is ready, so the empty result below comes from the limit and not from a lack of data.
  sockets.peer = {PeerEvent::data(fake_record('D', "x"))};
  EXPECT_EQ(receive(0), "");
  EXPECT_EQ(sockets.calls(), Calls{});
  EXPECT_EQ(fake.errors.code(), 0);
}

TEST_F(TlsChannelTest, TheCloseReleasesTheSessionWithTheSocket) {
  start_verified_session();
  // A channel with TLS is still closed as a TCP connection, and its socket is closed exactly once.
  channels::close_channel(fake.services, 1, channels::RequiredKind::tcp_connection);
  EXPECT_FALSE(channel_open());
  EXPECT_EQ(sockets.closed_sockets.size(), 1u);
  EXPECT_EQ(fake.errors.code(), 0);
}

}  // namespace
