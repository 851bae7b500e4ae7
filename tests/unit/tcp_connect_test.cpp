#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "channels/tcp_channel.h"
#include "channels/tcp_connect.h"
#include "fakes/fake_channel_services.h"
#include "fakes/fake_files.h"
#include "fakes/fake_sockets.h"

namespace {

using Outcome = fakes::ConnectBehaviour::Outcome;

const platform::HostAddress first_v6 = fakes::ipv6(0x2001, 1);
const platform::HostAddress second_v6 = fakes::ipv6(0x2001, 2);
const platform::HostAddress first_v4 = fakes::ipv4(192, 0, 2, 1);
const platform::HostAddress second_v4 = fakes::ipv4(192, 0, 2, 2);

// An address, how a connect to it goes, and when the test expects its
// attempt to start (none: never).
struct Address {
  platform::HostAddress address;
  fakes::ConnectBehaviour behaviour;
  std::optional<std::uint64_t> starts_at_ms;
};

struct ConnectCase {
  const char* name;
  std::vector<Address> addresses;  // in the resolver's order
  // The address that wins, when one does, and when; otherwise the code.
  std::optional<platform::HostAddress> winner;
  std::uint64_t ends_at_ms;
  std::uint8_t code;
};

constexpr fakes::ConnectBehaviour connects_after(std::uint64_t ms) {
  return {Outcome::connects, ms};
}
constexpr fakes::ConnectBehaviour refused_after(std::uint64_t ms) {
  return {Outcome::refused, ms};
}
constexpr fakes::ConnectBehaviour silent{Outcome::silent, 0};
constexpr std::uint64_t limit = fakes::FakeSockets::silent_limit_ms;

const ConnectCase connect_cases[] = {
    {"the first connects at once: nothing else starts",
     {{first_v4, connects_after(0), 0}, {second_v4, connects_after(0), std::nullopt}},
     first_v4,
     0,
     0},
    {"the first connects within 250 ms: nothing else starts",
     {{first_v6, connects_after(200), 0}, {first_v4, connects_after(0), std::nullopt}},
     first_v6,
     200,
     0},
    {"a silent first: the second starts 250 ms later and wins",
     {{first_v4, silent, 0}, {second_v4, connects_after(10), 250}},
     second_v4,
     260,
     0},
    {"refused at once: the next starts at once",
     {{first_v4, refused_after(0), 0}, {second_v4, connects_after(5), 0}},
     second_v4,
     5,
     0},
    {"refused after 100 ms: the next starts then, not at 250 ms",
     {{first_v6, refused_after(100), 0}, {first_v4, connects_after(5), 100}},
     first_v4,
     105,
     0},
    {"a slow first still wins when it connects before the second",
     {{first_v4, connects_after(300), 0}, {second_v4, connects_after(500), 250}},
     first_v4,
     300,
     0},
    {"the families take turns, the resolver's first family first",
     {{first_v6, silent, 0},
      {second_v6, silent, 500},
      {first_v4, silent, 250},
      {second_v4, connects_after(1), 750}},
     second_v4,
     751,
     0},
    {"the last attempt is waited for without a limit of the program's own",
     {{first_v4, silent, 0}, {second_v4, connects_after(60'000), 250}},
     second_v4,
     60'250,
     0},
    {"every address refused: 57 once the last has failed",
     {{first_v6, refused_after(0), 0},
      {first_v4, refused_after(30), 0},
      {second_v4, refused_after(0), 30}},
     std::nullopt,
     30,
     57},
    {"every address silent: 57 when the platform gives up on the last",
     {{first_v4, silent, 0}, {second_v4, silent, 250}},
     std::nullopt,
     250 + limit,
     57},
};

TEST(ConnectToAny, StartsEachAttemptWhenTheScheduleSaysAndClosesTheLosers) {
  for (const ConnectCase& test : connect_cases) {
    SCOPED_TRACE(test.name);
    fakes::FakeSockets sockets;
    sockets.next_socket = 40;
    platform::HostAddresses addresses;
    for (const Address& entry : test.addresses) {
      addresses.entries[addresses.count++] = entry.address;
      sockets.behaviours[entry.address.bytes] = entry.behaviour;
    }
    const channels::ConnectOutcome outcome = channels::connect_to_any(sockets, addresses, 0x5000);

    for (const Address& entry : test.addresses) {
      std::optional<std::uint64_t> started;
      for (const fakes::ConnectAttempt& attempt : sockets.attempts) {
        if (attempt.address == entry.address) started = attempt.started_ms;
      }
      EXPECT_EQ(started, entry.starts_at_ms)
          << static_cast<int>(entry.address.bytes[15]) << static_cast<int>(entry.address.bytes[3]);
    }
    EXPECT_EQ(sockets.now_ms, test.ends_at_ms);
    // Every socket but the winner's is closed, each once.
    std::vector<platform::Socket> losers;
    for (const fakes::ConnectAttempt& attempt : sockets.attempts) {
      if (attempt.socket != outcome.socket) losers.push_back(attempt.socket);
    }
    std::vector<platform::Socket> closed = sockets.closed_sockets;
    std::sort(closed.begin(), closed.end());
    EXPECT_EQ(closed, losers);
    if (test.winner) {
      EXPECT_NE(outcome.socket, platform::invalid_socket);
      EXPECT_EQ(outcome.address, *test.winner);
      EXPECT_EQ(sockets.count("close_socket"), static_cast<int>(losers.size()));
    } else {
      EXPECT_EQ(outcome.socket, platform::invalid_socket);
      EXPECT_EQ(channels::map_socket_error(outcome.error), test.code);
    }
  }
}

TEST(ConnectToAny, WaitsAQuarterOfASecondWhileAddressesAreLeftAndThenWithoutLimit) {
  fakes::FakeSockets sockets;
  platform::HostAddresses addresses;
  addresses.entries[addresses.count++] = first_v4;
  addresses.entries[addresses.count++] = second_v4;
  sockets.behaviours[first_v4.bytes] = silent;
  sockets.behaviours[second_v4.bytes] = connects_after(1000);
  const channels::ConnectOutcome outcome = channels::connect_to_any(sockets, addresses, 0x5000);
  EXPECT_EQ(outcome.address, second_v4);
  ASSERT_EQ(sockets.connect_wait_limits.size(), 2u);
  ASSERT_TRUE(sockets.connect_wait_limits[0].has_value());
  EXPECT_EQ(sockets.connect_wait_limits[0]->seconds, 0u);
  EXPECT_EQ(sockets.connect_wait_limits[0]->microseconds, 250'000u);
  EXPECT_FALSE(sockets.connect_wait_limits[1].has_value());
}

TEST(ConnectToAny, AFailedSocketOrLingerCountsAsAFailedAttempt) {
  fakes::FakeSockets sockets;
  platform::HostAddresses addresses;
  addresses.entries[addresses.count++] = first_v6;
  addresses.entries[addresses.count++] = first_v4;
  sockets.no_linger_error = 10042;
  const channels::ConnectOutcome outcome = channels::connect_to_any(sockets, addresses, 0x5000);
  EXPECT_EQ(outcome.socket, platform::invalid_socket);
  EXPECT_EQ(outcome.error, 10042);
  EXPECT_EQ(sockets.count("open_tcp_socket"), 2);
  EXPECT_EQ(sockets.count("close_socket"), 2);
  EXPECT_EQ(sockets.count("start_connect"), 0);

  fakes::FakeSockets no_sockets;
  no_sockets.socket_error = 10047;  // WSAEAFNOSUPPORT: no IPv6 here, say
  const channels::ConnectOutcome none = channels::connect_to_any(no_sockets, addresses, 0x5000);
  EXPECT_EQ(none.socket, platform::invalid_socket);
  EXPECT_EQ(no_sockets.count("open_tcp_socket"), 2);
}

TEST(ConnectToAny, AFailedWaitEndsTheOpenAndClosesEveryAttempt) {
  fakes::FakeSockets sockets;
  sockets.next_socket = 50;
  platform::HostAddresses addresses;
  addresses.entries[addresses.count++] = first_v4;
  sockets.behaviours[first_v4.bytes] = silent;
  sockets.connect_wait_error = 10022;
  const channels::ConnectOutcome outcome = channels::connect_to_any(sockets, addresses, 0x5000);
  EXPECT_EQ(outcome.socket, platform::invalid_socket);
  EXPECT_EQ(outcome.error, 10022);
  EXPECT_EQ(sockets.closed_sockets, std::vector<platform::Socket>{50});
}

// The open as a whole: a host of several addresses, its record.
TEST(TcpOpenAddresses, TheRecordHoldsTheWinnersSocketAndAddress) {
  fakes::FakeSockets sockets;
  fakes::FakeFiles files;
  fakes::FakeChannelServices fake{sockets, files};
  sockets.services["http"] = 0x5000;
  sockets.host_lists["forecast.test"] = {first_v6, first_v4};
  sockets.behaviours[first_v6.bytes] = silent;
  sockets.behaviours[first_v4.bytes] = connects_after(3);
  sockets.next_socket = 60;
  fake.open_test_connection();
  ASSERT_EQ(fake.errors.code(), 0);
  const channels::ChannelRecord* record = fake.table.find_channel(1);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->handle, 61);
  EXPECT_EQ(static_cast<const channels::TcpState&>(*record->state).remote_address, first_v4);
  EXPECT_EQ(sockets.closed_sockets, std::vector<platform::Socket>{60});
  EXPECT_EQ(sockets.cleanups, 0);
}

TEST(TcpOpenAddresses, ALookUpOrSocketWithoutMemoryIsOutOfMemory) {
  // The platform's error for no memory (getaddrinfo's EAI_MEMORY, a
  // services database that could not be read) is 7, not a device error.
  const auto no_memory = platform::socket_error_out_of_memory;
  struct Case {
    const char* name;
    void (*arrange)(fakes::FakeSockets&, int);
  };
  const Case cases[] = {
      {"service look-up",
       [](fakes::FakeSockets& s, int e) {
         s.services.clear();
         s.lookup_error = e;
       }},
      {"host look-up",
       [](fakes::FakeSockets& s, int e) {
         s.hosts.clear();
         s.lookup_error = e;
       }},
      {"socket", [](fakes::FakeSockets& s, int e) { s.socket_error = e; }},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    fakes::FakeSockets sockets;
    fakes::FakeFiles files;
    fakes::FakeChannelServices fake{sockets, files};
    fakes::know_test_service(sockets);
    test.arrange(sockets, no_memory);
    fake.open_test_connection();
    EXPECT_EQ(fake.errors.code(), 7);
    EXPECT_EQ(fake.table.find_channel(1), nullptr);
    EXPECT_EQ(sockets.cleanups, 1);
  }
}

}  // namespace
