#pragma once

#include "channels/channel_table.h"
#include "channels/channels.h"
#include "fakes/fake_keys.h"
#include "fakes/fake_process.h"
#include "fakes/fake_screen.h"
#include "fetcher/error_state.h"
#include "platform/platform.h"

namespace fakes {

// What a channel operation needs: the given sockets and files, a fresh error
// state and channel table, and fakes for the console parts that channels
// never touch. The sockets and files must outlive it.
struct FakeChannelServices {
  FakeChannelServices(platform::Sockets& sockets, platform::Files& files)
      : platform{screen, keys, sockets, files, process} {}

  FakeScreen screen{80, 25};
  FakeKeys keys;
  FakeProcess process;
  platform::Platform platform;
  fetcher::ErrorState errors{process};
  channels::ChannelTable table;
  channels::ChannelServices services{platform, errors, table};

  // Opens channel 1 to the fake test service ("forecast.test", "http") with
  // a time-out of one minute.
  void open_test_connection() {
    channels::open_tcp_channel(services, 1, "forecast.test", "http", -1, 60000);
  }
};

}  // namespace fakes
