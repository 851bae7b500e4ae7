#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "channels/tcp_channel.h"
#include "fakes/fake_channel_services.h"
#include "fakes/fake_files.h"
#include "fakes/fake_sockets.h"

namespace {

using Calls = std::vector<std::string>;

class TcpOpenTest : public ::testing::Test {
 protected:
  TcpOpenTest() {
    sockets.services["http"] = 0x5000;
    sockets.hosts["forecast.test"] = 0x0A00007F;
    sockets.next_socket = 33;
  }

  void open(std::int16_t number = 1, std::string_view host = "forecast.test",
            std::string_view service = "http", std::int32_t port = -1,
            std::uint32_t timeout_ms = 60000) {
    channels::open_tcp_channel(fake.services, number, host, service, port, timeout_ms);
  }

  channels::TcpState* state(std::int16_t number = 1) {
    channels::ChannelRecord* record = fake.table.find_channel(number);
    return record == nullptr ? nullptr : static_cast<channels::TcpState*>(record->state.get());
  }

  fakes::FakeSockets sockets;
  fakes::FakeFiles files;
  fakes::FakeChannelServices fake{sockets, files};
};

TEST_F(TcpOpenTest, ConnectsStepByStepAndFillsInTheRecord) {
  open();
  EXPECT_EQ(fake.errors.code(), 0);
  EXPECT_EQ(sockets.calls(), (Calls{"startup", "service_port", "host_addresses", "local_host_name",
                                    "open_tcp_socket", "set_no_linger", "start_connect"}));
  EXPECT_EQ(sockets.looked_up_service, "http");
  EXPECT_EQ(sockets.looked_up_protocol, "tcp");
  EXPECT_EQ(sockets.looked_up_host, "forecast.test");
  EXPECT_EQ(sockets.connected_port, 0x5000);
  EXPECT_EQ(sockets.connected_address, 0x0A00007Fu);

  const channels::ChannelRecord* record = fake.table.find_channel(1);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->kind, channels::kind::tcp_connection);
  EXPECT_EQ(record->device_type, channels::device::other);
  EXPECT_EQ(record->handle, 33);
  EXPECT_EQ(record->name, "fakehost");
  ASSERT_NE(state(), nullptr);
  EXPECT_EQ(state()->remote_port, 0x5000);
  EXPECT_EQ(state()->remote_address, fakes::ipv4(127, 0, 0, 10));
  EXPECT_EQ(state()->timeout_ms, 60000u);
  EXPECT_EQ(state()->pending_count, 0u);
}

TEST_F(TcpOpenTest, AGivenPortGoesOutInNetworkByteOrderWithoutAServiceLookup) {
  open(1, "forecast.test", "no such service", 8080);
  EXPECT_EQ(fake.errors.code(), 0);
  EXPECT_EQ(sockets.count("service_port"), 0);
  // The port's bytes as they stand in memory: high byte first.
  unsigned char bytes[2];
  std::memcpy(bytes, &sockets.connected_port, 2);
  EXPECT_EQ(bytes[0], 0x1F);
  EXPECT_EQ(bytes[1], 0x90);
}

TEST_F(TcpOpenTest, PortZeroIsAPortAndOnlyNegativePortsMeanNone) {
  open(1, "forecast.test", "unknown", 0);
  EXPECT_EQ(fake.errors.code(), 0);
  EXPECT_EQ(sockets.count("service_port"), 0);
  EXPECT_EQ(sockets.connected_port, 0);
  open(2, "forecast.test", "http", -2);
  EXPECT_EQ(sockets.count("service_port"), 1);
  EXPECT_EQ(sockets.connected_port, 0x5000);
}

TEST_F(TcpOpenTest, ADigitServiceIsLookedUpByName) {
  open(1, "forecast.test", "80");
  EXPECT_EQ(sockets.looked_up_service, "80");
  EXPECT_EQ(fake.errors.code(), 57);
}

TEST_F(TcpOpenTest, NamesAreCutTo256BytesAndEndAtTheirFirstZeroByte) {
  const std::string long_host(300, 'h');
  sockets.hosts[std::string(256, 'h')] = 1;
  open(1, long_host);
  EXPECT_EQ(sockets.looked_up_host, std::string(256, 'h'));
  EXPECT_EQ(fake.errors.code(), 0);

  sockets.services["ht"] = 0x1234;
  open(2, std::string("forecast.test\0junk", 18), std::string("ht\0tp", 5));
  EXPECT_EQ(sockets.looked_up_host, "forecast.test");
  EXPECT_EQ(sockets.looked_up_service, "ht");
  EXPECT_EQ(fake.errors.code(), 0);
  EXPECT_EQ(sockets.connected_port, 0x1234);
}

TEST_F(TcpOpenTest, KeepsTheLongestLocalHostNameThatFitsTheBuffer) {
  sockets.local_name = std::string(255, 'n');
  open();
  ASSERT_NE(fake.table.find_channel(1), nullptr);
  EXPECT_EQ(fake.table.find_channel(1)->name, std::string(255, 'n'));
}

TEST_F(TcpOpenTest, ALocalHostNameWithoutRoomForItsZeroByteFailsTheOpen) {
  sockets.local_name = std::string(256, 'n');
  open();
  EXPECT_EQ(fake.errors.code(), 57);
  EXPECT_EQ(fake.table.find_channel(1), nullptr);
  // The name is taken before any attempt: no socket was made.
  EXPECT_EQ(sockets.count("open_tcp_socket"), 0);
  EXPECT_TRUE(sockets.closed_sockets.empty());
  EXPECT_EQ(sockets.cleanups, 1);
}

TEST_F(TcpOpenTest, TimeOutZeroStoresTheLongestTimeOut) {
  open(1, "forecast.test", "http", -1, 0);
  ASSERT_NE(state(), nullptr);
  EXPECT_EQ(state()->timeout_ms, 0xFFFFFFFFu);
  channels::send_text(fake.services, 1, "x");
  ASSERT_EQ(sockets.wait_intervals.size(), 1u);
  EXPECT_EQ(sockets.wait_intervals[0].seconds, 4294967u);
  EXPECT_EQ(sockets.wait_intervals[0].microseconds, 295000u);
}

// A step of the open that fails, what it leaves, and the code it stores.
struct OpenFailure {
  const char* what;
  void (*arrange)(fakes::FakeSockets&);
  std::uint8_t expected;
  bool stops_library;  // the failed open stops the socket library again
  bool closes_socket;
};

const OpenFailure open_failures[] = {
    {"startup fails", [](fakes::FakeSockets& s) { s.startup_succeeds = false; }, 68, false, false},
    {"version 1.1 granted", [](fakes::FakeSockets& s) { s.granted_version = 0x0101; }, 68, false,
     false},
    {"version 2.2 granted", [](fakes::FakeSockets& s) { s.granted_version = 0x0202; }, 0, false,
     false},
    {"no service entry", [](fakes::FakeSockets& s) { s.services.clear(); }, 57, true, false},
    {"service lookup in progress",
     [](fakes::FakeSockets& s) {
       s.services.clear();
       s.lookup_error = fakes::FakeSockets::in_progress_error();
     },
     70, true, false},
    {"unknown host", [](fakes::FakeSockets& s) { s.hosts.clear(); }, 57, true, false},
    {"no socket", [](fakes::FakeSockets& s) { s.socket_error = 10024; }, 57, true, false},
    {"linger refused", [](fakes::FakeSockets& s) { s.no_linger_error = 10042; }, 57, true, true},
    {"no host name", [](fakes::FakeSockets& s) { s.host_name_error = 10093; }, 57, true, false},
    {"connection refused", [](fakes::FakeSockets& s) { s.connect_error = 10061; }, 57, true, true},
    {"connect in progress",
     [](fakes::FakeSockets& s) { s.connect_error = fakes::FakeSockets::in_progress_error(); }, 70,
     true, true},
};

// A fake that the test service can be reached through, with no failure.
void reachable(fakes::FakeSockets& sockets) {
  sockets.startup_succeeds = true;
  sockets.granted_version = 0x0002;
  sockets.services = {{"http", 0x5000}};
  sockets.hosts = {{"forecast.test", 0x0A00007F}};
  sockets.lookup_error = 11001;
  sockets.socket_error.reset();
  sockets.no_linger_error.reset();
  sockets.host_name_error.reset();
  sockets.connect_error.reset();
}

TEST(TcpOpenFailure, StoresTheCodeOfTheFailingStepAndLeavesTheNumberFree) {
  for (const OpenFailure& test : open_failures) {
    SCOPED_TRACE(test.what);
    fakes::FakeSockets sockets;
    reachable(sockets);
    fakes::FakeFiles files;
    fakes::FakeChannelServices fake{sockets, files};
    test.arrange(sockets);

    fake.open_test_connection();
    EXPECT_EQ(fake.errors.code(), test.expected);
    if (test.expected == 0) {
      EXPECT_NE(fake.table.find_channel(1), nullptr);
      continue;
    }
    EXPECT_EQ(fake.table.find_channel(1), nullptr);
    EXPECT_TRUE(fake.table.channel_numbers().empty());
    EXPECT_EQ(sockets.cleanups, test.stops_library ? 1 : 0);
    EXPECT_EQ(sockets.count("close_socket"), test.closes_socket ? 1 : 0);
    if (test.closes_socket) {
      // The socket is closed before the library stops.
      EXPECT_EQ(sockets.calls()[sockets.calls().size() - 2], "close_socket");
      EXPECT_EQ(sockets.calls().back(), "cleanup");
    }
    // The number is free: closing it does nothing, and it opens again.
    const int calls = sockets.total();
    channels::close_channel(fake.services, 1, channels::RequiredKind::tcp_connection);
    EXPECT_EQ(fake.errors.code(), test.expected);
    EXPECT_EQ(sockets.total(), calls);

    reachable(sockets);
    errors::ErrorState later(fake.process);
    channels::ChannelServices later_services{fake.sockets, fake.files, later, fake.table};
    channels::open_tcp_channel(later_services, 1, "forecast.test", "http", -1, 60000);
    EXPECT_EQ(later.code(), 0);
    ASSERT_NE(fake.table.find_channel(1), nullptr);
    EXPECT_EQ(fake.table.find_channel(1)->kind, channels::kind::tcp_connection);
    EXPECT_EQ(sockets.calls().back(), "start_connect");
  }
}

TEST_F(TcpOpenTest, ARefusedNumberLeavesTheLibraryStarted) {
  for (const std::int16_t number : {std::int16_t{-1}, std::int16_t{1}}) {
    if (number == 1) open(1);
    const int cleanups = sockets.cleanups;
    const int startups = sockets.startups;
    open(number);
    EXPECT_EQ(fake.errors.code(), number < 0 ? 52 : 55);
    // The library is started before the number is looked at, and not
    // stopped on its refusal.
    EXPECT_EQ(sockets.startups, startups + 1);
    EXPECT_EQ(sockets.cleanups, cleanups);
  }
}

TEST(TcpWaitInterval, CountsWholeMilliseconds) {
  struct Case {
    std::uint32_t timeout_ms;
    std::uint32_t seconds;
    std::uint32_t microseconds;
  };
  const Case cases[] = {
      {60000, 60, 0}, {200, 0, 200000},  {1, 0, 1000}, {999, 0, 999000},
      {1000, 1, 0},   {1999, 1, 999000}, {0, 0, 0},    {0xFFFFFFFF, 4294967, 295000},
  };
  for (const Case& test : cases) {
    const platform::WaitInterval interval = channels::wait_interval(test.timeout_ms);
    EXPECT_EQ(interval.seconds, test.seconds) << test.timeout_ms;
    EXPECT_EQ(interval.microseconds, test.microseconds) << test.timeout_ms;
  }
}

TEST(TcpSocketError, InProgressIsPermissionDeniedAndAllElseADeviceError) {
  const int in_progress = platform::socket_error_in_progress;
  EXPECT_EQ(channels::map_socket_error(in_progress), 70);
  for (const int other : {0, 1, in_progress - 1, in_progress + 1, 10054, 10061, 11001, -1}) {
    EXPECT_EQ(channels::map_socket_error(other), 57) << other;
  }
}

}  // namespace
