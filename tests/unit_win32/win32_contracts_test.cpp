// The Files and Sockets contracts (tests/contracts/) for the Win32 backend,
// and what only this backend promises; run under Wine in a cross build.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "contracts/files_contract.h"
#include "contracts/sockets_contract.h"
#include "platform/win32/win32_api.h"
#include "platform/win32/win32_files.h"
#include "platform/win32/win32_sockets.h"

namespace {

using platform::win32::UniqueSocket;

// Tells the shared Files contract which backend to test and where this one differs, so that the
// contract itself needs no platform checks.
struct Win32FilesTraits {
  using Files = platform::win32::Win32Files;
  static std::string join(const std::string& folder, const std::string& name) {
    return folder + "\\" + name;
  }
  // A held file is opened without sharing; AHeldFileIsSharedWithNoReaderOrWriter below checks this
  // against the system directly.
  static constexpr bool readable_while_held = false;
  static constexpr bool has_folders = true;
};

struct Win32SocketsTraits {
  using Sockets = platform::win32::Win32Sockets;
  static constexpr int connection_refused = WSAECONNREFUSED;
  static constexpr int not_a_socket = WSAENOTSOCK;
  static constexpr int name_too_long = WSAEFAULT;
  static constexpr bool resolves_host_names = true;
  static constexpr bool refuses_closed_ports = true;

  // The peer's end of a connection, for the tests to send and receive on. It owns the socket,
  // which closes with the object or earlier through close().
  class Connection {
   public:
    explicit Connection(UniqueSocket socket) : socket_(std::move(socket)) {}
    bool valid() const { return socket_.valid(); }
    bool send(std::string_view bytes) {
      // One send may take only part of the bytes, so the view shrinks by what was taken until it
      // is empty. An empty view succeeds without a call.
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
        // Asks only for what is still missing: with a count of 10 and 4 bytes received, the next
        // call asks for 6. A close or an error ends the loop, so the result can be shorter than
        // count.
        const int got =
            recv(socket_.get(), buffer.data(), static_cast<int>(count - bytes.size()), 0);
        if (got <= 0) break;
        bytes.append(buffer.data(), static_cast<std::size_t>(got));
      }
      return bytes;
    }
    void close() { socket_.reset(); }
    SOCKET get() const { return socket_.get(); }

   private:
    UniqueSocket socket_;
  };

  // Made with plain Winsock calls, so that it does not depend on the code
  // under test; the fixture has started Winsock.
  class Listener {
   public:
    // With listening false the port is bound but accepts nothing, which gives a test a port that
    // refuses connections.
    explicit Listener(bool listening) : socket_(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      local.sin_addr.s_addr = contracts::loopback_address();
      int size = sizeof local;
      // The address has port 0, so bind picks a free port and getsockname reads back which one. A
      // failed step closes the socket, and valid() then tells the test.
      if (bind(socket_.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
          (listening && listen(socket_.get(), 4) != 0) ||
          getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&local), &size) != 0) {
        socket_.reset();
      }
      // Kept in network byte order, as getsockname delivers it.
      port_ = local.sin_port;
    }
    bool valid() const { return socket_.valid(); }
    std::uint16_t port() const { return port_; }
    Connection accept_one() {
      // Blocks until a client has connected; callers check valid() on the result.
      return Connection(UniqueSocket(accept(socket_.get(), nullptr, nullptr)));
    }

   private:
    UniqueSocket socket_;
    std::uint16_t port_ = 0;
  };
};

}  // namespace

namespace contracts {
// Typed suites have to be instantiated in the namespace that defines them, hence the step out of
// the unnamed one.
INSTANTIATE_TYPED_TEST_SUITE_P(Win32, FilesContract, Win32FilesTraits);
INSTANTIATE_TYPED_TEST_SUITE_P(Win32, SocketsContract, Win32SocketsTraits);
}  // namespace contracts

namespace {

using platform::Handle;
using platform::invalid_handle;
using platform::WaitInterval;
using platform::win32::native_socket;

// Derives from the contract's fixture for its helpers, such as create() and files_. The contract's
// own tests are not run a second time by this.
class Win32Files : public contracts::FilesContract<Win32FilesTraits> {};

TEST_F(Win32Files, HandleIsInheritable) {
  const Handle file = create(path("inherit.html"));
  ASSERT_NE(file, invalid_handle);
  DWORD flags = 0;
  ASSERT_TRUE(GetHandleInformation(platform::win32::native_handle(file), &flags));
  // Only the inherit bit is tested, as the flags can hold others.
  EXPECT_NE(flags & HANDLE_FLAG_INHERIT, 0u);
}

// Windows takes a name of 255 bytes of the code page, each at most one
// UTF-16 unit: names are measured in those bytes, up to a zero byte.
TEST_F(Win32Files, NamesAreMeasuredInBytesOfTheCodePage) {
  // 130 + 5 = 135: a byte of the upper half counts as one, whatever character it stands for.
  EXPECT_EQ(files_.name_length(std::string(130, '\x82') + ".html"), 135u);
  EXPECT_EQ(files_.name_length(std::string(255, '\xC4')), 255u);
  // The explicit length of 8 keeps the zero byte and the one after it in the string; the count
  // stops at the 6 bytes before them.
  EXPECT_EQ(files_.name_length(std::string("a.html\0\x82", 8)), 6u);
  EXPECT_EQ(files_.name_length(""), 0u);
}

TEST_F(Win32Files, DeviceNameIsNotADiskFile) {
  const Handle device = create("NUL");
  ASSERT_NE(device, invalid_handle);
  EXPECT_EQ(files_.file_type(device), platform::file_type::character);
}

// The held file is shared with nobody: not even a reader that lets everyone
// else in gets it.
TEST_F(Win32Files, AHeldFileIsSharedWithNoReaderOrWriter) {
  const Handle held = create(path("held.html"));
  ASSERT_NE(held, invalid_handle);
  struct Case {
    const char* what;
    DWORD access;
  };
  for (const Case& c : {Case{"reading", GENERIC_READ}, Case{"writing", GENERIC_WRITE},
                        Case{"reading and writing", GENERIC_READ | GENERIC_WRITE}}) {
    SCOPED_TRACE(c.what);
    // This open shares everything and creates nothing, so a sharing violation can only come from
    // how the held handle was opened.
    const HANDLE other = CreateFileA(path("held.html").c_str(), c.access,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Read at once, because later calls such as CloseHandle may change the thread's last error.
    const DWORD other_error = GetLastError();
    if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
    EXPECT_EQ(other, INVALID_HANDLE_VALUE);
    EXPECT_EQ(other_error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  }
}

class Win32Sockets : public contracts::SocketsContract<Win32SocketsTraits> {};

TEST_F(Win32Sockets, ASendTakesOnlyWhatFitsAndNeverWaitsForAPeerThatDoesNotRead) {
  Win32SocketsTraits::Listener listener(true);
  ASSERT_TRUE(listener.valid());
  const platform::Socket client = open_socket();
  ASSERT_NE(client, platform::invalid_socket);
  const int small = 4096;
  // Small buffers on both ends let the connection fill up after a small part of the 64 MiB.
  ASSERT_EQ(setsockopt(native_socket(client), SOL_SOCKET, SO_SNDBUF,
                       reinterpret_cast<const char*>(&small), sizeof small),
            0);
  ASSERT_TRUE(
      contracts::connect_now(sockets_, client, contracts::loopback_host(), listener.port()));
  // The peer takes the connection and never reads.
  auto peer = listener.accept_one();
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
  // Set by the guard thread and read after the join: it tells a send that had to be rescued from
  // one that returned by itself.
  std::atomic<bool> closed{false};
  std::thread guard([&] {
    // Up to 200 naps of 50 ms, about 10 seconds. The loop below sleeps at most 100 times 20 ms, 2
    // seconds, so the guard does not fire while the sends return promptly.
    for (int i = 0; i < 200 && !returned; ++i) Sleep(50);
    if (!returned) {
      closed = true;
      peer.close();
    }
  });
  std::size_t offset = 0;
  std::int64_t last = -1;
  // Ends at the first send that takes nothing, which is how a full buffer is reported; last starts
  // at -1 so that the first round runs.
  for (int attempt = 0; attempt < 100 && last != 0 && offset < bytes.size(); ++attempt) {
    last = sockets_.send_bytes(client, bytes.data() + offset, bytes.size() - offset);
    // Leaves the loop without an assertion: returning from the test before guard.join() would
    // destroy a running thread and terminate the program.
    if (last < 0) break;
    offset += static_cast<std::size_t>(last);
    // Gives the system time to move bytes on to the peer's buffer, so that a later 0 means both
    // ends are full.
    if (last != 0) Sleep(20);
  }
  // Must come before the join, or the guard would wait out its time and close the peer.
  returned = true;
  guard.join();
  ASSERT_FALSE(closed) << "the send waited for the peer to read";
  ASSERT_EQ(last, 0) << "error " << sockets_.last_error();
  EXPECT_GT(offset, 0u);
  EXPECT_LT(offset, bytes.size());
  // With no room, the wait before the next send is what ends: a time-out.
  EXPECT_EQ(sockets_.wait_writable(client, WaitInterval{0, 300000}),
            platform::WaitResult::timed_out);
}

TEST(Win32SocketConstants, InProgressIsTheWinsockNumber) {
  EXPECT_EQ(platform::socket_error_in_progress, 10036);
}

TEST(Win32SocketInterval, MicrosecondsBeyondASecondAreCarried) {
  struct Case {
    WaitInterval interval;
    long seconds;
    long microseconds;
  };
  // Whole seconds move out of the microseconds: 3 s and 2500000 us become 5 s and 500000 us. The
  // last row carries one second from a large value, 1047552 - 1000000 = 47552.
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

TEST_F(Win32Sockets, LocalhostIsTheLoopbackAddressesAlone) {
  // Windows answers for localhost itself: 127.0.0.1, and ::1 where IPv6 is.
  platform::HostAddresses found;
  ASSERT_TRUE(sockets_.host_addresses("localhost", found));
  platform::HostAddress ipv6_loopback;
  ipv6_loopback.family = platform::AddressFamily::ipv6;
  // The last of the 16 address bytes set to 1 makes ::1.
  ipv6_loopback.bytes[15] = 1;
  bool ipv4_seen = false;
  for (std::size_t i = 0; i < found.count; ++i) {
    ipv4_seen = ipv4_seen || found.entries[i] == contracts::loopback_host();
    EXPECT_TRUE(found.entries[i] == contracts::loopback_host() || found.entries[i] == ipv6_loopback)
        << i;
  }
  EXPECT_TRUE(ipv4_seen);
}

TEST(Win32SocketConstants, OutOfMemoryIsWhatGetaddrinfoSaysForIt) {
  EXPECT_EQ(platform::socket_error_out_of_memory, EAI_MEMORY);
}

TEST_F(Win32Sockets, NoLingerTurnsLingeringOff) {
  const platform::Socket client = open_socket();
  ASSERT_NE(client, platform::invalid_socket);
  // Lingering is switched on first, for 5 seconds, so that the call under test has something to
  // turn off.
  const linger lingering{1, 5};
  ASSERT_EQ(setsockopt(native_socket(client), SOL_SOCKET, SO_LINGER,
                       reinterpret_cast<const char*>(&lingering), sizeof lingering),
            0);
  ASSERT_TRUE(sockets_.set_no_linger(client));
  // Starts as on, so the zero expected below has to come from getsockopt.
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
  // Cleared before each call, so that an error left by an earlier one cannot pass for the reason
  // of this failure.
  WSASetLastError(0);
  EXPECT_EQ(sockets_.send_bytes(client, &byte, 1), -1);
  EXPECT_NE(sockets_.last_error(), 0);
  WSASetLastError(0);
  std::uint8_t buffer[16];
  EXPECT_EQ(sockets_.receive_bytes(client, buffer, sizeof buffer), -1);
  EXPECT_NE(sockets_.last_error(), 0);
}

}  // namespace
