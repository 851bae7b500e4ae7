// The Files and Sockets contracts (tests/contracts/) for the Win32 backend,
// and what only this backend promises; run under Wine in a cross build.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/files_contract.h"
#include "contracts/sockets_contract.h"
#include "platform/win32/win32_api.h"
#include "platform/win32/win32_files.h"
#include "platform/win32/win32_sockets.h"

namespace {

using platform::win32::UniqueSocket;

struct Win32FilesTraits {
  using Files = platform::win32::Win32Files;
  static std::string join(const std::string& folder, const std::string& name) {
    return folder + "\\" + name;
  }
  static constexpr bool readable_while_held = false;
};

struct Win32SocketsTraits {
  using Sockets = platform::win32::Win32Sockets;
  static constexpr int connection_refused = WSAECONNREFUSED;
  static constexpr int not_a_socket = WSAENOTSOCK;
  static constexpr int name_too_long = WSAEFAULT;

  class Connection {
   public:
    explicit Connection(UniqueSocket socket) : socket_(std::move(socket)) {}
    bool valid() const { return socket_.valid(); }
    bool send(std::string_view bytes) {
      while (!bytes.empty()) {
        const int sent = ::send(socket_.get(), bytes.data(), static_cast<int>(bytes.size()), 0);
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
      }
      return true;
    }
    std::string receive(std::size_t count) {
      std::string bytes;
      std::vector<char> buffer(count);
      while (bytes.size() < count) {
        const int got =
            recv(socket_.get(), buffer.data(), static_cast<int>(count - bytes.size()), 0);
        if (got <= 0) break;
        bytes.append(buffer.data(), static_cast<std::size_t>(got));
      }
      return bytes;
    }
    void close() { socket_.reset(); }

   private:
    UniqueSocket socket_;
  };

  // Made with plain Winsock calls, so that it does not depend on the code
  // under test; the fixture has started Winsock.
  class Listener {
   public:
    explicit Listener(bool listening) : socket_(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      local.sin_addr.s_addr = contracts::loopback_address();
      int size = sizeof local;
      if (bind(socket_.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
          (listening && listen(socket_.get(), 4) != 0) ||
          getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&local), &size) != 0) {
        socket_.reset();
      }
      port_ = local.sin_port;
    }
    bool valid() const { return socket_.valid(); }
    std::uint16_t port() const { return port_; }
    Connection accept_one() {
      return Connection(UniqueSocket(accept(socket_.get(), nullptr, nullptr)));
    }

   private:
    UniqueSocket socket_;
    std::uint16_t port_ = 0;
  };
};

}  // namespace

namespace contracts {
INSTANTIATE_TYPED_TEST_SUITE_P(Win32, FilesContract, Win32FilesTraits);
INSTANTIATE_TYPED_TEST_SUITE_P(Win32, SocketsContract, Win32SocketsTraits);
}  // namespace contracts

namespace {

using platform::Handle;
using platform::invalid_handle;
using platform::WaitInterval;
using platform::win32::native_socket;

class Win32Files : public contracts::FilesContract<Win32FilesTraits> {};

TEST_F(Win32Files, HandleIsInheritable) {
  const Handle file = create(path("inherit.html"));
  ASSERT_NE(file, invalid_handle);
  DWORD flags = 0;
  ASSERT_TRUE(GetHandleInformation(platform::win32::native_handle(file), &flags));
  EXPECT_NE(flags & HANDLE_FLAG_INHERIT, 0u);
}

TEST_F(Win32Files, DeviceNameIsNotADiskFile) {
  const Handle device = create("NUL");
  ASSERT_NE(device, invalid_handle);
  EXPECT_EQ(files_.file_type(device), platform::file_type::character);
}

class Win32Sockets : public contracts::SocketsContract<Win32SocketsTraits> {};

TEST(Win32SocketConstants, InProgressIsTheWinsockNumber) {
  EXPECT_EQ(platform::socket_error_in_progress, 10036);
}

TEST(Win32SocketInterval, MicrosecondsBeyondASecondAreCarried) {
  struct Case {
    WaitInterval interval;
    long seconds;
    long microseconds;
  };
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

TEST_F(Win32Sockets, LocalhostIsExactly127001) {
  std::uint32_t address = 0;
  ASSERT_TRUE(sockets_.host_address("localhost", address));
  EXPECT_EQ(address, contracts::loopback_address());
}

TEST_F(Win32Sockets, NoLingerTurnsLingeringOff) {
  const platform::Socket client = open_socket();
  ASSERT_NE(client, platform::invalid_socket);
  const linger lingering{1, 5};
  ASSERT_EQ(setsockopt(native_socket(client), SOL_SOCKET, SO_LINGER,
                       reinterpret_cast<const char*>(&lingering), sizeof lingering),
            0);
  ASSERT_TRUE(sockets_.set_no_linger(client));
  linger now{1, 1};
  int size = sizeof now;
  ASSERT_EQ(getsockopt(native_socket(client), SOL_SOCKET, SO_LINGER, reinterpret_cast<char*>(&now),
                       &size),
            0);
  EXPECT_EQ(now.l_onoff, 0);
}

TEST_F(Win32Sockets, CallsOnAnUnconnectedSocketFail) {
  const platform::Socket client = open_socket();
  ASSERT_NE(client, platform::invalid_socket);
  // Windows reports WSAENOTCONN for both calls; Wine reports WSAECONNRESET.
  // Either way the failure must leave a reason behind.
  const std::uint8_t byte = 'x';
  WSASetLastError(0);
  EXPECT_EQ(sockets_.send_bytes(client, &byte, 1), -1);
  EXPECT_NE(sockets_.last_error(), 0);
  WSASetLastError(0);
  std::uint8_t buffer[16];
  EXPECT_EQ(sockets_.receive_bytes(client, buffer, sizeof buffer), -1);
  EXPECT_NE(sockets_.last_error(), 0);
}

}  // namespace
