#include "platform/posix/posix_sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "channels/tcp_channel.h"
#include "tcp_loopback_peer.h"

namespace {

using loopback::Descriptor;
using loopback::ScriptedPeer;
using platform::WaitResult;
using Released = std::shared_future<void>;

// A socket of the backend, closed with its owner.
class BackendSocket {
 public:
  explicit BackendSocket(platform::posix::PosixSockets& sockets)
      : sockets_(sockets), socket_(sockets.open_tcp_socket()) {}
  BackendSocket(const BackendSocket&) = delete;
  BackendSocket& operator=(const BackendSocket&) = delete;
  ~BackendSocket() {
    if (socket_ != platform::invalid_socket) sockets_.close_socket(socket_);
  }
  platform::Socket get() const { return socket_; }

 private:
  platform::posix::PosixSockets& sockets_;
  platform::Socket socket_;
};

const std::uint32_t loopback_address = htonl(INADDR_LOOPBACK);

TEST(PosixSockets, StartsWithTheVersionAskedFor) {
  platform::posix::PosixSockets sockets;
  std::uint16_t granted = 0;
  EXPECT_TRUE(sockets.startup(0x0002, granted));
  EXPECT_EQ(granted, 0x0002);
  sockets.cleanup();
}

TEST(PosixSockets, LooksUpTheHttpServiceInNetworkByteOrder) {
  platform::posix::PosixSockets sockets;
  std::uint16_t port = 0;
  if (!sockets.service_port("http", "tcp", port)) {
    GTEST_SKIP() << "this system's services database has no entry for http";
  }
  EXPECT_EQ(port, htons(80));
}

TEST(PosixSockets, AFailedLookupIsADeviceError) {
  platform::posix::PosixSockets sockets;
  std::uint16_t port = 0;
  EXPECT_FALSE(sockets.service_port("no-such-service-here", "tcp", port));
  EXPECT_EQ(channels::map_socket_error(sockets.last_error()), 57);
  std::uint32_t address = 0;
  EXPECT_FALSE(sockets.host_address("", address));
  EXPECT_EQ(channels::map_socket_error(sockets.last_error()), 57);
}

TEST(PosixSockets, FindsTheIpv4AddressOfAHost) {
  platform::posix::PosixSockets sockets;
  std::uint32_t address = 0;
  ASSERT_TRUE(sockets.host_address("127.0.0.1", address));
  EXPECT_EQ(address, loopback_address);
  ASSERT_TRUE(sockets.host_address("localhost", address));
  EXPECT_EQ(ntohl(address) >> 24, 127u);
}

TEST(PosixSockets, GivesAZeroTerminatedLocalHostName) {
  platform::posix::PosixSockets sockets;
  char name[256];
  std::memset(name, 'x', sizeof name);
  ASSERT_TRUE(sockets.local_host_name(name, sizeof name));
  ASSERT_NE(std::memchr(name, '\0', sizeof name), nullptr);
  EXPECT_GT(std::strlen(name), 0u);
}

TEST(PosixSockets, ALocalHostNameWithoutRoomForItsZeroByteFails) {
  // The unit tests' fake sockets copy this: no cut name, a failure.
  platform::posix::PosixSockets sockets;
  char name[256];
  ASSERT_TRUE(sockets.local_host_name(name, sizeof name));
  const std::size_t length = std::strlen(name);
  ASSERT_GT(length, 0u);
  char small[256];
  EXPECT_FALSE(sockets.local_host_name(small, length));
  EXPECT_EQ(sockets.last_error(), ENAMETOOLONG);
}

TEST(PosixSockets, ARefusedConnectLeavesItsReason) {
  platform::posix::PosixSockets sockets;
  const loopback::LoopbackSocket closed_port(false);
  BackendSocket socket(sockets);
  ASSERT_NE(socket.get(), platform::invalid_socket);
  ASSERT_TRUE(sockets.set_no_linger(socket.get()));
  EXPECT_FALSE(sockets.connect_ipv4(socket.get(), loopback_address, htons(closed_port.port())));
  EXPECT_EQ(sockets.last_error(), ECONNREFUSED);
  EXPECT_NE(sockets.last_error(), platform::socket_error_in_progress);
}

TEST(PosixSockets, WaitsReportReadinessTimeOutAndTheEnd) {
  platform::posix::PosixSockets sockets;
  ScriptedPeer peer([](Descriptor& connection, Released released) {
    released.wait();
    loopback::send_all(connection.get(), "late");
  });
  BackendSocket socket(sockets);
  ASSERT_TRUE(sockets.connect_ipv4(socket.get(), loopback_address, htons(peer.port())));
  EXPECT_EQ(sockets.wait_writable(socket.get(), {0, 0}), WaitResult::ready);
  EXPECT_EQ(sockets.wait_readable(socket.get(), {0, 0}), WaitResult::timed_out);
  EXPECT_EQ(sockets.wait_readable(socket.get(), {0, 100000}), WaitResult::timed_out);

  // The longest interval the channel makes still waits rather than
  // overflowing into no wait at all.
  peer.release();
  EXPECT_EQ(sockets.wait_readable(socket.get(), {4294967, 1999999}), WaitResult::ready);
  std::uint8_t buffer[16];
  EXPECT_EQ(sockets.receive_bytes(socket.get(), buffer, sizeof buffer), 4);
  EXPECT_EQ(std::memcmp(buffer, "late", 4), 0);

  // A closed peer makes the socket readable, and the receive reports the end.
  peer.wait_finished();
  EXPECT_EQ(sockets.wait_readable(socket.get(), {1, 0}), WaitResult::ready);
  EXPECT_EQ(sockets.receive_bytes(socket.get(), buffer, sizeof buffer), 0);
}

TEST(PosixSockets, SendingAfterAResetFailsWithoutASignal) {
  platform::posix::PosixSockets sockets;
  ScriptedPeer peer(
      [](Descriptor& connection, Released) { loopback::reset_connection(connection); });
  BackendSocket socket(sockets);
  ASSERT_TRUE(sockets.connect_ipv4(socket.get(), loopback_address, htons(peer.port())));
  peer.wait_finished();
  std::uint8_t buffer[16];
  ASSERT_EQ(sockets.wait_readable(socket.get(), {5, 0}), WaitResult::ready);
  EXPECT_EQ(sockets.receive_bytes(socket.get(), buffer, sizeof buffer), -1);
  EXPECT_EQ(sockets.last_error(), ECONNRESET);
  const std::uint8_t bytes[] = {1, 2, 3};
  EXPECT_EQ(sockets.send_bytes(socket.get(), bytes, sizeof bytes), -1);
  EXPECT_EQ(channels::map_socket_error(sockets.last_error()), 57);
}

// Bytes in which every position within a period of 251 differs from its
// neighbours', so that a shifted or repeated piece cannot pass for the right
// one.
std::vector<std::uint8_t> distinct_bytes(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(i % 251);
  return bytes;
}

TEST(PosixSockets, ASendTakesOnlyWhatFitsAndNeverWaitsForAPeerThatDoesNotRead) {
  platform::posix::PosixSockets sockets;
  // The peer never even accepts: the system completes the connection and
  // queues what arrives, up to a small receive buffer that never grows.
  const int small = 4096;
  const loopback::LoopbackSocket peer(false);
  ASSERT_NE(peer.port(), 0);
  ASSERT_EQ(::setsockopt(peer.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
  ASSERT_EQ(::listen(peer.get(), 1), 0);
  BackendSocket socket(sockets);
  ASSERT_NE(socket.get(), platform::invalid_socket);
  const int fd = static_cast<int>(socket.get());
  ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  ASSERT_TRUE(sockets.connect_ipv4(socket.get(), loopback_address, htons(peer.port())));

  // Far more than the send buffer and the peer's receive buffer together.
  const std::vector<std::uint8_t> bytes = distinct_bytes(std::size_t{4} << 20);
  // A send that blocked would wait until the peer reads, that is for ever:
  // it runs aside, and shutting the socket down ends it if it does.
  auto first = std::async(std::launch::async, [&] {
    return sockets.send_bytes(socket.get(), bytes.data(), bytes.size());
  });
  if (first.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ::shutdown(fd, SHUT_RDWR);
    first.wait();
    FAIL() << "the send waited for the peer to read";
  }
  const std::int64_t taken = first.get();
  EXPECT_GT(taken, 0);
  ASSERT_LT(taken, static_cast<std::int64_t>(bytes.size()));

  // What loopback still moves to the peer frees a little room; once both
  // buffers are full a send takes nothing and reports no failure.
  std::size_t offset = static_cast<std::size_t>(taken);
  std::int64_t last = -1;
  for (int attempt = 0; attempt < 100 && last != 0; ++attempt) {
    last = sockets.send_bytes(socket.get(), bytes.data() + offset, bytes.size() - offset);
    ASSERT_GE(last, 0) << std::strerror(sockets.last_error());
    offset += static_cast<std::size_t>(last);
    if (last != 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(last, 0);
  // With no room, the wait before the next send is what ends: a time-out.
  EXPECT_EQ(sockets.wait_writable(socket.get(), {0, 300000}), WaitResult::timed_out);
}

// Counts the signals it catches while installed; the previous action comes
// back with its end.
class CaughtSignal {
 public:
  explicit CaughtSignal(int number) : number_(number) {
    caught_ = 0;
    struct sigaction action {};
    action.sa_handler = [](int) { caught_ = caught_ + 1; };
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: the wait sees the interruption, as it would for any
    // signal that the program catches (a resize, say).
    action.sa_flags = 0;
    ::sigaction(number_, &action, &previous_);
  }
  CaughtSignal(const CaughtSignal&) = delete;
  CaughtSignal& operator=(const CaughtSignal&) = delete;
  ~CaughtSignal() { ::sigaction(number_, &previous_, nullptr); }
  int caught() const { return caught_; }

 private:
  static inline volatile sig_atomic_t caught_ = 0;
  int number_;
  struct sigaction previous_ {};
};

TEST(PosixSockets, ACaughtSignalDuringAWaitDoesNotEndIt) {
  platform::posix::PosixSockets sockets;
  // The peer answers only after the signals below have arrived.
  ScriptedPeer peer([](Descriptor& connection, Released) {
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    loopback::send_all(connection.get(), "late");
  });
  BackendSocket socket(sockets);
  ASSERT_TRUE(sockets.connect_ipv4(socket.get(), loopback_address, htons(peer.port())));

  const CaughtSignal signal(SIGUSR1);
  const pthread_t waiter = ::pthread_self();
  std::atomic<bool> waiting_done{false};
  std::thread signaller([&] {
    for (int i = 0; i < 8 && !waiting_done; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ::pthread_kill(waiter, SIGUSR1);
    }
  });
  const WaitResult readable = sockets.wait_readable(socket.get(), {10, 0});
  waiting_done = true;
  signaller.join();

  ASSERT_GT(signal.caught(), 0);
  ASSERT_EQ(readable, WaitResult::ready);
  std::uint8_t buffer[16];
  EXPECT_EQ(sockets.receive_bytes(socket.get(), buffer, sizeof buffer), 4);
  EXPECT_EQ(std::memcmp(buffer, "late", 4), 0);
}

}  // namespace
