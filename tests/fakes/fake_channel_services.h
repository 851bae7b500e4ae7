#pragma once

#include "channels/channel_table.h"
#include "channels/channels.h"
#include "errors/error_state.h"
#include "fakes/fake_files.h"
#include "fakes/fake_process.h"
#include "fakes/fake_sockets.h"
#include "platform/files.h"
#include "platform/sockets.h"

namespace fakes {

// What a channel operation needs: the given sockets and files, a fresh error
// state and channel table. The process is there for the error state, which
// ends it on a fatal code. The sockets and files must outlive it.
struct FakeChannelServices {
  FakeChannelServices(platform::Sockets& sockets, platform::Files& files)
      : sockets(sockets), files(files) {}

  platform::Sockets& sockets;
  platform::Files& files;
  FakeProcess process;
  errors::ErrorState errors{process};
  channels::ChannelTable table;
  channels::ChannelServices services{sockets, files, errors, table};

  // Opens channel 1 to the fake test service ("forecast.test", "http") with
  // a time-out of one minute.
  void open_test_connection() {
    channels::open_tcp_channel(services, 1, "forecast.test", "http", -1, 60000);
  }
};

// Fake sockets and files with the services on them, for one case of a table:
//   fakes::FakeChannels parts;
//   auto& [sockets, files, fake] = parts;
struct FakeChannels {
  FakeSockets sockets;
  FakeFiles files;
  FakeChannelServices fake{sockets, files};
};

// The same with channel 1 open to the fake test service.
struct FakeConnection : FakeChannels {
  FakeConnection() {
    know_test_service(sockets);
    fake.open_test_connection();
  }
};

}  // namespace fakes
