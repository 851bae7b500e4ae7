// The Files and Sockets contracts (tests/contracts/) for the POSIX backend,
// and what only this backend promises.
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
#include <string_view>
#include <thread>
#include <vector>

#include "channels/tcp_channel.h"
#include "contracts/files_contract.h"
#include "contracts/sockets_contract.h"
#include "fakes/byte_pattern.h"
#include "lookup_wrapper.h"
#include "platform/posix/posix_files.h"
#include "platform/posix/posix_sockets.h"
#include "support/caught_signal.h"
#include "tcp_loopback_peer.h"

namespace {

struct PosixFilesTraits {
  using Files = platform::posix::PosixFiles;
  static std::string join(const std::string& folder, const std::string& name) {
    return folder + "/" + name;
  }
  static constexpr bool readable_while_held = true;
  static constexpr bool has_folders = true;
};

struct PosixSocketsTraits {
  using Sockets = platform::posix::PosixSockets;
  static constexpr int connection_refused = ECONNREFUSED;
  static constexpr int not_a_socket = EBADF;
  static constexpr int name_too_long = ENAMETOOLONG;
  static constexpr bool resolves_host_names = true;
  static constexpr bool refuses_closed_ports = true;

  class Connection {
   public:
    explicit Connection(int fd) : connection_(fd) {}
    bool valid() const { return connection_.get() >= 0; }
    bool send(std::string_view bytes) { return loopback::send_all(connection_.get(), bytes); }
    std::string receive(std::size_t count) {
      return loopback::receive_all(connection_.get(), count);
    }
    void close() { connection_.reset(); }
    void reset() { loopback::reset_connection(connection_); }

   private:
    loopback::Descriptor connection_;
  };

  class Listener {
   public:
    explicit Listener(bool listening) : socket_(listening) {}
    bool valid() const { return socket_.port() != 0; }
    std::uint16_t port() const { return htons(socket_.port()); }
    // The connection that the backend made, within a bound; none (an
    // invalid connection, with a failure) when it does not come.
    Connection accept_one() {
      const testing::AssertionResult come =
          bounded::wait_readable(socket_.get(), "the backend's connection to the listener");
      if (!come) {
        ADD_FAILURE() << come.message();
        return Connection(-1);
      }
      return Connection(::accept(socket_.get(), nullptr, nullptr));
    }

   private:
    loopback::LoopbackSocket socket_;
  };
};

}  // namespace

namespace contracts {
INSTANTIATE_TYPED_TEST_SUITE_P(Posix, FilesContract, PosixFilesTraits);
INSTANTIATE_TYPED_TEST_SUITE_P(Posix, SocketsContract, PosixSocketsTraits);
}  // namespace contracts

namespace {

class PosixSockets : public contracts::SocketsContract<PosixSocketsTraits> {};

TEST_F(PosixSockets, AFailedLookupIsADeviceError) {
  std::uint16_t port = 0;
  EXPECT_FALSE(sockets_.service_port("no-such-service-here", "tcp", port));
  EXPECT_EQ(channels::map_socket_error(sockets_.last_error()), 57);
  platform::HostAddresses found;
  EXPECT_FALSE(sockets_.host_addresses("", found));
  EXPECT_EQ(channels::map_socket_error(sockets_.last_error()), 57);
}

TEST_F(PosixSockets, ALookUpWithoutMemoryIsOutOfMemoryAndOtherFailuresADeviceError) {
  using lookup_wrapper::Failure;
  struct Case {
    const char* name;
    Failure failure;
    int number;
    std::uint8_t code;
  };
  const Case cases[] = {
      {"getaddrinfo: EAI_MEMORY", Failure::getaddrinfo_memory, 0, 7},
      {"getaddrinfo: EAI_SYSTEM, ENOMEM", Failure::getaddrinfo_system, ENOMEM, 7},
      {"getaddrinfo: EAI_SYSTEM, EIO", Failure::getaddrinfo_system, EIO, 57},
      {"getservbyname: nothing, ENOMEM", Failure::getservbyname_nothing, ENOMEM, 7},
      {"getservbyname: nothing, no errno", Failure::getservbyname_nothing, 0, 57},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lookup_wrapper::fail_next(c.failure, c.number);
    if (c.failure == Failure::getservbyname_nothing) {
      std::uint16_t port = 0;
      EXPECT_FALSE(sockets_.service_port("http", "tcp", port));
    } else {
      platform::HostAddresses found;
      EXPECT_FALSE(sockets_.host_addresses("localhost", found));
    }
    EXPECT_EQ(channels::map_socket_error(sockets_.last_error()), c.code);
    lookup_wrapper::fail_next(Failure::none);
  }
  // Unarmed, the same look-ups succeed.
  std::uint16_t port = 0;
  EXPECT_TRUE(sockets_.service_port("http", "tcp", port));
  platform::HostAddresses found;
  EXPECT_TRUE(sockets_.host_addresses("localhost", found));
}

TEST_F(PosixSockets, ConnectsToTheIpv6Loopback) {
  const int listener = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  loopback::Descriptor owned(listener);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    GTEST_SKIP() << "no IPv6 loopback here: " << std::strerror(errno);
  }
  ASSERT_EQ(::listen(listener, 1), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);

  platform::HostAddresses found;
  ASSERT_TRUE(sockets_.host_addresses("::1", found));
  ASSERT_EQ(found.count, 1u);
  socket_ = sockets_.open_tcp_socket(platform::AddressFamily::ipv6);
  ASSERT_NE(socket_, platform::invalid_socket);
  ASSERT_TRUE(contracts::connect_now(sockets_, socket_, found.entries[0], address.sin6_port));
  const int accepted = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  loopback::Descriptor peer(accepted);
  ASSERT_TRUE(loopback::send_all(accepted, "six"));
  ASSERT_EQ(sockets_.wait_readable(socket_, {5, 0}), platform::WaitResult::ready);
  std::uint8_t buffer[8];
  EXPECT_EQ(receive(buffer, sizeof buffer), 3);
}

// Wine reports a reset as an orderly close, so this one is not part of the
// contract that the Win32 backend is held to under Wine.
TEST_F(PosixSockets, AResetIsReportedAndLaterSendsFailWithoutASignal) {
  PosixSocketsTraits::Listener listener(true);
  ASSERT_TRUE(listener.valid());
  auto peer = connect(listener);
  ASSERT_TRUE(peer.valid());
  peer.reset();
  std::uint8_t buffer[16];
  ASSERT_EQ(sockets_.wait_readable(socket_, {5, 0}), platform::WaitResult::ready);
  EXPECT_EQ(receive(buffer, sizeof buffer), -1);
  EXPECT_EQ(sockets_.last_error(), ECONNRESET);
  const std::uint8_t bytes[] = {1, 2, 3};
  EXPECT_EQ(sockets_.send_bytes(socket_, bytes, sizeof bytes), -1);
  EXPECT_EQ(channels::map_socket_error(sockets_.last_error()), 57);
}

TEST_F(PosixSockets, ASendTakesOnlyWhatFitsAndNeverWaitsForAPeerThatDoesNotRead) {
  // The peer never even accepts: the system completes the connection and
  // queues what arrives, up to a small receive buffer that never grows.
  const int small = 4096;
  const loopback::LoopbackSocket peer(false);
  ASSERT_NE(peer.port(), 0);
  ASSERT_EQ(::setsockopt(peer.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
  ASSERT_EQ(::listen(peer.get(), 1), 0);
  const platform::Socket socket = open_socket();
  ASSERT_NE(socket, platform::invalid_socket);
  const int fd = static_cast<int>(socket);
  ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  ASSERT_TRUE(
      contracts::connect_now(sockets_, socket, contracts::loopback_host(), htons(peer.port())));

  // Far more than the send buffer and the peer's receive buffer together.
  const std::string text = fakes::byte_pattern(std::size_t{4} << 20);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  // A send that blocked would wait until the peer reads, that is for ever:
  // it runs aside, and shutting the socket down ends it if it does.
  auto first = std::async(std::launch::async,
                          [&] { return sockets_.send_bytes(socket, bytes, text.size()); });
  if (first.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ::shutdown(fd, SHUT_RDWR);
    first.wait();
    FAIL() << "the send waited for the peer to read";
  }
  const std::int64_t taken = first.get();
  EXPECT_GT(taken, 0);
  ASSERT_LT(taken, static_cast<std::int64_t>(text.size()));

  // What loopback still moves to the peer frees a little room; once both
  // buffers are full a send takes nothing and reports no failure.
  std::size_t offset = static_cast<std::size_t>(taken);
  std::int64_t last = -1;
  for (int attempt = 0; attempt < 100 && last != 0; ++attempt) {
    last = sockets_.send_bytes(socket, bytes + offset, text.size() - offset);
    ASSERT_GE(last, 0) << std::strerror(sockets_.last_error());
    offset += static_cast<std::size_t>(last);
    if (last != 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(last, 0);
  // With no room, the wait before the next send is what ends: a time-out.
  EXPECT_EQ(sockets_.wait_writable(socket, {0, 300000}), platform::WaitResult::timed_out);
}

using test_support::CaughtSignal;

TEST_F(PosixSockets, ACaughtSignalDuringAWaitDoesNotEndIt) {
  // The peer answers only after the signals below have arrived.
  loopback::ScriptedPeer peer([](loopback::Descriptor& connection, std::shared_future<void>) {
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    loopback::send_all(connection.get(), "late");
  });
  const platform::Socket socket = open_socket();
  ASSERT_NE(socket, platform::invalid_socket);
  ASSERT_TRUE(
      contracts::connect_now(sockets_, socket, contracts::loopback_host(), htons(peer.port())));

  const CaughtSignal signal(SIGUSR1);
  const pthread_t waiter = ::pthread_self();
  std::atomic<bool> waiting_done{false};
  std::thread signaller([&] {
    for (int i = 0; i < 8 && !waiting_done; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ::pthread_kill(waiter, SIGUSR1);
    }
  });
  const platform::WaitResult readable = sockets_.wait_readable(socket, {10, 0});
  waiting_done = true;
  signaller.join();

  ASSERT_GT(signal.caught(), 0);
  ASSERT_EQ(readable, platform::WaitResult::ready);
  std::uint8_t buffer[16];
  EXPECT_EQ(receive(buffer, sizeof buffer), 4);
  EXPECT_EQ(std::memcmp(buffer, "late", 4), 0);
}

}  // namespace
