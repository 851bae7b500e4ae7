/*
 * Runs the Win32 socket layer against real Winsock over the loopback interface, checking results
 * and error codes. The fixture starts Winsock before a test body and cleans up after it, so the
 * sockets a test holds as locals are closed while Winsock is still up. A typical test opens a
 * listening peer with plain Winsock, connects a client through the layer under test, accepts the
 * peer end, then compares what one side did with what the other side sees. It all happens on one
 * thread, apart from a guard thread in the test of a full send buffer.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/win32_sockets.h"

namespace {

using platform::Socket;
using platform::WaitInterval;
using platform::WaitResult;
using platform::win32::native_socket;
using platform::win32::UniqueSocket;

// The low byte comes first in memory on Windows, so the value is stored as 7F 00 00 01, the order
// sin_addr expects.
constexpr std::uint32_t loopback = 0x0100007F;  // 127.0.0.1 in network byte order
// An upper bound for waits that should end at once; its length is only felt when something has
// gone wrong.
constexpr WaitInterval generous{30, 0};
constexpr WaitInterval no_wait{0, 0};

// A socket that the test got through the seam, closed through the seam.
class SeamSocket {
 public:
  // A failed open is not reported here. The socket is then invalid_socket, which callers can check
  // through get().
  explicit SeamSocket(platform::Sockets& sockets)
      : sockets_(sockets), socket_(sockets.open_tcp_socket()) {}
  SeamSocket(const SeamSocket&) = delete;
  SeamSocket& operator=(const SeamSocket&) = delete;
  ~SeamSocket() { close(); }
  Socket get() const { return socket_; }
  // Forgetting the handle makes a second call harmless, so a test may close early and the
  // destructor will not close the same handle again.
  void close() {
    if (socket_ != platform::invalid_socket) sockets_.close_socket(socket_);
    socket_ = platform::invalid_socket;
  }

 private:
  platform::Sockets& sockets_;
  Socket socket_;
};

// A listening peer on a free loopback port, made with plain Winsock calls so
// that it does not depend on the code under test.
class Listener {
 public:
  // Winsock must already be started. The port is left at 0 in the zeroed address, which makes bind
  // pick a free one, and getsockname then reads back the number chosen. A failure of any step
  // leaves the socket invalid for valid() to report.
  Listener() : socket_(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = loopback;
    int size = sizeof local;
    if (bind(socket_.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        listen(socket_.get(), 4) != 0 ||
        getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&local), &size) != 0) {
      socket_.reset();
    }
    // Kept in network byte order, exactly as connect_ipv4 takes it in these tests.
    port_ = local.sin_port;
  }
  bool valid() const { return socket_.valid(); }
  std::uint16_t port() const { return port_; }
  // Blocks until a connection is queued. The tests call it after connect has succeeded, when the
  // system has already completed the connection from the backlog, so no second thread is needed.
  UniqueSocket accept_one() { return UniqueSocket(accept(socket_.get(), nullptr, nullptr)); }
  void close() { socket_.reset(); }

 private:
  UniqueSocket socket_;
  std::uint16_t port_ = 0;
};

// TCP may deliver the bytes in several pieces, so this blocks and collects until count is reached.
// If the connection closes or fails first, the shorter string returned makes the caller's
// comparison fail.
std::string receive_exactly(SOCKET peer, std::size_t count) {
  std::string bytes;
  std::vector<char> buffer(count);
  while (bytes.size() < count) {
    const int got = recv(peer, buffer.data(), static_cast<int>(count - bytes.size()), 0);
    if (got <= 0) break;
    bytes.append(buffer.data(), static_cast<std::size_t>(got));
  }
  return bytes;
}

class Win32Sockets : public ::testing::Test {
 protected:
  void SetUp() override {
    std::uint16_t granted = 0;
    ASSERT_TRUE(sockets_.startup(0x0002, granted));
    // Set before the version check, because googletest also runs TearDown after a fatal failure in
    // SetUp and a successful startup must be paired with a cleanup.
    started_ = true;
    ASSERT_EQ(granted, 0x0002);
  }
  void TearDown() override {
    if (started_) sockets_.cleanup();
  }

  platform::win32::Win32Sockets sockets_;
  bool started_ = false;
};

TEST(Win32SocketConstants, InProgressIsTheWinsockNumber) {
  EXPECT_EQ(platform::socket_error_in_progress, 10036);
}

TEST(Win32SocketInterval, MicrosecondsBeyondASecondAreCarried) {
  struct Case {
    WaitInterval interval;
    long seconds;
    long microseconds;
  };
  // 999999 is the largest value that stays put and 1000000 the first that carries. For {3,
  // 2500000}, two whole seconds move over, giving 3 + 2 = 5 seconds and 500000 microseconds.
  const Case cases[] = {
      {{0, 0}, 0, 0},       {{58, 622592}, 58, 622592}, {{0, 999999}, 0, 999999},
      {{0, 1000000}, 1, 0}, {{3, 2500000}, 5, 500000},  {{4194303, 1047552}, 4194304, 47552},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.interval.seconds) + " s " +
                 std::to_string(c.interval.microseconds) + " us");
    const timeval converted = platform::win32::to_timeval(c.interval);
    EXPECT_EQ(converted.tv_sec, c.seconds);
    EXPECT_EQ(converted.tv_usec, c.microseconds);
  }
}

TEST_F(Win32Sockets, ServicePortIsInNetworkOrder) {
  std::uint16_t port = 0;
  ASSERT_TRUE(sockets_.service_port("http", "tcp", port));
  EXPECT_EQ(port, htons(80));
  EXPECT_FALSE(sockets_.service_port("no-such-service", "tcp", port));
}

TEST_F(Win32Sockets, HostAddressIsTheFirstIpv4Address) {
  for (const char* host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    std::uint32_t address = 0;
    ASSERT_TRUE(sockets_.host_address(host, address));
    EXPECT_EQ(address, loopback);
  }
}

TEST_F(Win32Sockets, LocalHostNameIsZeroTerminated) {
  char name[256];
  // The filler shows up bytes that were never written: a '#' before the zero byte means a gap in
  // the name. With no zero byte at all, the text would be 256 long and fail the size check.
  std::fill(std::begin(name), std::end(name), '#');
  ASSERT_TRUE(sockets_.local_host_name(name, sizeof name));
  const std::string text(name, std::find(std::begin(name), std::end(name), '\0'));
  EXPECT_LT(text.size(), sizeof name);
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(text.find('#'), std::string::npos);
}

TEST_F(Win32Sockets, ALocalHostNameWithoutRoomForItsZeroByteFails) {
  // The unit tests' fake sockets copy this: no cut name, a failure.
  char name[256];
  ASSERT_TRUE(sockets_.local_host_name(name, sizeof name));
  const std::size_t length = std::strlen(name);
  ASSERT_GT(length, 0u);
  char small[256];
  // strlen leaves out the zero byte, so this size is one short: a name of 4 characters needs 5
  // bytes and is offered 4.
  EXPECT_FALSE(sockets_.local_host_name(small, length));
  EXPECT_EQ(sockets_.last_error(), WSAEFAULT);
}

TEST_F(Win32Sockets, ExchangesBytesWithALoopbackPeer) {
  Listener listener;
  ASSERT_TRUE(listener.valid());
  SeamSocket client(sockets_);
  ASSERT_NE(client.get(), platform::invalid_socket);
  EXPECT_TRUE(sockets_.set_no_linger(client.get()));
  ASSERT_TRUE(sockets_.connect_ipv4(client.get(), loopback, listener.port()));
  UniqueSocket peer = listener.accept_one();
  ASSERT_TRUE(peer.valid());

  std::vector<std::uint8_t> request;
  // Covers all 256 byte values, including zero, so data handled as text would be noticed.
  for (int value = 0; value < 256; ++value) request.push_back(static_cast<std::uint8_t>(value));
  ASSERT_EQ(sockets_.wait_writable(client.get(), generous), WaitResult::ready);
  ASSERT_EQ(sockets_.send_bytes(client.get(), request.data(), request.size()), 256);
  EXPECT_EQ(receive_exactly(peer.get(), request.size()),
            std::string(request.begin(), request.end()));

  // Nothing has been sent yet, so a poll finds nothing to read.
  EXPECT_EQ(sockets_.wait_readable(client.get(), no_wait), WaitResult::timed_out);

  const std::string answer = "HTTP/1.0 200 OK\r\n\r\n\x01\xff";
  ASSERT_EQ(send(peer.get(), answer.data(), static_cast<int>(answer.size()), 0),
            static_cast<int>(answer.size()));
  std::string received;
  std::uint8_t buffer[65536];
  // The answer may also arrive in pieces. Waiting before each receive keeps a missing byte from
  // blocking the test for ever.
  while (received.size() < answer.size()) {
    ASSERT_EQ(sockets_.wait_readable(client.get(), generous), WaitResult::ready);
    const std::int64_t got = sockets_.receive_bytes(client.get(), buffer, sizeof buffer);
    ASSERT_GT(got, 0);
    received.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(got));
  }
  EXPECT_EQ(received, answer);

  // The peer has already read the whole request, so closing it ends the stream in order instead of
  // resetting it. The end of the stream counts as readable, and the receive then gives 0, distinct
  // from the -1 of a failure.
  peer.reset();
  ASSERT_EQ(sockets_.wait_readable(client.get(), generous), WaitResult::ready);
  EXPECT_EQ(sockets_.receive_bytes(client.get(), buffer, sizeof buffer), 0);
}

TEST_F(Win32Sockets, ASendTakesOnlyWhatFitsAndNeverWaitsForAPeerThatDoesNotRead) {
  Listener listener;
  ASSERT_TRUE(listener.valid());
  SeamSocket client(sockets_);
  ASSERT_NE(client.get(), platform::invalid_socket);
  const int small = 4096;
  // A small send buffer fills sooner.
  ASSERT_EQ(setsockopt(native_socket(client.get()), SOL_SOCKET, SO_SNDBUF,
                       reinterpret_cast<const char*>(&small), sizeof small),
            0);
  ASSERT_TRUE(sockets_.connect_ipv4(client.get(), loopback, listener.port()));
  // The peer takes the connection and never reads.
  UniqueSocket peer = listener.accept_one();
  ASSERT_TRUE(peer.valid());
  ASSERT_EQ(setsockopt(peer.get(), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&small),
                       sizeof small),
            0);

  // Far more than the buffers hold; every position differs from its
  // neighbours' within a period of 251.
  std::vector<std::uint8_t> bytes(std::size_t{64} << 20);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i % 251);
  // A send that blocked would wait for the peer to read, for ever: closing
  // the peer after a while ends it, and the test then fails.
  std::atomic<bool> returned{false};
  std::thread guard([&] {
    // Allows up to 200 × 50 ms, about 10 seconds. Until the join, the peer belongs to this thread
    // and the main thread must not touch it.
    for (int i = 0; i < 200 && !returned; ++i) Sleep(50);
    if (!returned) peer.reset();
  });
  std::size_t offset = 0;
  std::int64_t last = -1;
  // Starting last at -1 lets the first pass run. The loop ends when a send takes 0 bytes, fails,
  // or has taken everything, or after 100 attempts, whose pauses add up to about 2 seconds, well
  // under the guard's limit.
  for (int attempt = 0; attempt < 100 && last != 0 && offset < bytes.size(); ++attempt) {
    last = sockets_.send_bytes(client.get(), bytes.data() + offset, bytes.size() - offset);
    if (last < 0) break;
    offset += static_cast<std::size_t>(last);
    // Gives the system time to move bytes on to the peer's buffer, so that a later 0 means both
    // sides are full.
    if (last != 0) Sleep(20);
  }
  returned = true;
  // The join must come before peer is read, and no ASSERT may return between starting the thread
  // and this line: destroying a joinable std::thread ends the program.
  guard.join();
  ASSERT_TRUE(peer.valid()) << "the send waited for the peer to read";
  ASSERT_EQ(last, 0) << "error " << sockets_.last_error();
  EXPECT_GT(offset, 0u);
  EXPECT_LT(offset, bytes.size());
  // With no room, the wait before the next send is what ends: a time-out.
  EXPECT_EQ(sockets_.wait_writable(client.get(), WaitInterval{0, 300000}), WaitResult::timed_out);
}

TEST_F(Win32Sockets, WaitAcceptsMoreThanAMillionMicroseconds) {
  Listener listener;
  ASSERT_TRUE(listener.valid());
  SeamSocket client(sockets_);
  ASSERT_TRUE(sockets_.connect_ipv4(client.get(), loopback, listener.port()));
  UniqueSocket peer = listener.accept_one();
  ASSERT_TRUE(peer.valid());
  ASSERT_EQ(send(peer.get(), "x", 1, 0), 1);
  // select() refuses such an interval unless the excess goes into the
  // seconds; the byte is already there, so the wait ends at once.
  EXPECT_EQ(sockets_.wait_readable(client.get(), WaitInterval{0, 1047552}), WaitResult::ready);
  // This interval carries to 4194304 seconds, about 48 days, but an idle connection has room to
  // send, so the wait returns at once.
  EXPECT_EQ(sockets_.wait_writable(client.get(), WaitInterval{4194303, 1047552}),
            WaitResult::ready);
}

TEST_F(Win32Sockets, NoLingerTurnsLingeringOff) {
  SeamSocket client(sockets_);
  ASSERT_NE(client.get(), platform::invalid_socket);
  // Turns lingering on first, with 5 seconds, so that the later check cannot pass merely on the
  // default setting.
  const linger lingering{1, 5};
  ASSERT_EQ(setsockopt(native_socket(client.get()), SOL_SOCKET, SO_LINGER,
                       reinterpret_cast<const char*>(&lingering), sizeof lingering),
            0);
  ASSERT_TRUE(sockets_.set_no_linger(client.get()));
  // Starts as on, so a getsockopt that wrote nothing would fail the check.
  linger now{1, 1};
  int size = sizeof now;
  ASSERT_EQ(getsockopt(native_socket(client.get()), SOL_SOCKET, SO_LINGER,
                       reinterpret_cast<char*>(&now), &size),
            0);
  EXPECT_EQ(now.l_onoff, 0);
}

TEST_F(Win32Sockets, RefusedConnectionReportsConnectionRefused) {
  Listener listener;
  ASSERT_TRUE(listener.valid());
  const std::uint16_t port = listener.port();
  // The port was bound a moment ago and now has no listener, so connecting to it is refused.
  listener.close();
  SeamSocket client(sockets_);
  ASSERT_NE(client.get(), platform::invalid_socket);
  EXPECT_FALSE(sockets_.connect_ipv4(client.get(), loopback, port));
  EXPECT_EQ(sockets_.last_error(), WSAECONNREFUSED);
}

TEST_F(Win32Sockets, CallsOnAnUnconnectedSocketFail) {
  SeamSocket client(sockets_);
  ASSERT_NE(client.get(), platform::invalid_socket);
  // Windows reports WSAENOTCONN for both calls; Wine reports WSAECONNRESET.
  // Either way the failure must leave a reason behind.
  const std::uint8_t byte = 'x';
  // Clears any earlier error, so that a nonzero code afterwards must come from the call being
  // tested.
  WSASetLastError(0);
  EXPECT_EQ(sockets_.send_bytes(client.get(), &byte, 1), -1);
  EXPECT_NE(sockets_.last_error(), 0);
  WSASetLastError(0);
  std::uint8_t buffer[16];
  EXPECT_EQ(sockets_.receive_bytes(client.get(), buffer, sizeof buffer), -1);
  EXPECT_NE(sockets_.last_error(), 0);
}

TEST_F(Win32Sockets, WaitOnAClosedSocketFails) {
  // A bare handle is used because SeamSocket forgets its value on closing, and the stale value is
  // what this test needs.
  const Socket socket = sockets_.open_tcp_socket();
  ASSERT_NE(socket, platform::invalid_socket);
  // Open no other socket between here and the waits: Windows may reuse the handle value, and the
  // waits would then see a live socket.
  sockets_.close_socket(socket);
  EXPECT_EQ(sockets_.wait_readable(socket, no_wait), WaitResult::failed);
  EXPECT_EQ(sockets_.last_error(), WSAENOTSOCK);
  EXPECT_EQ(sockets_.wait_writable(socket, no_wait), WaitResult::failed);
  EXPECT_EQ(sockets_.last_error(), WSAENOTSOCK);
}

}  // namespace
