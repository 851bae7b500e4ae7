// The Files and Sockets contracts (tests/contracts/) for the POSIX backend,
// and what only this backend promises.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "channels/tcp_channel.h"
#include "contracts/files_contract.h"
#include "contracts/sockets_contract.h"
#include "platform/posix/posix_files.h"
#include "platform/posix/posix_sockets.h"
#include "tcp_loopback_peer.h"

namespace {

struct PosixFilesTraits {
  using Files = platform::posix::PosixFiles;
  static std::string join(const std::string& folder, const std::string& name) {
    return folder + "/" + name;
  }
  static constexpr bool readable_while_held = true;
};

struct PosixSocketsTraits {
  using Sockets = platform::posix::PosixSockets;
  static constexpr int connection_refused = ECONNREFUSED;
  static constexpr int not_a_socket = EBADF;
  static constexpr int name_too_long = ENAMETOOLONG;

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
    Connection accept_one() { return Connection(::accept(socket_.get(), nullptr, nullptr)); }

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
  std::uint32_t address = 0;
  EXPECT_FALSE(sockets_.host_address("", address));
  EXPECT_EQ(channels::map_socket_error(sockets_.last_error()), 57);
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

}  // namespace
