/*
 * Tests how channel numbers are opened, looked up, closed and freed for TCP and file channels,
 * with fake sockets and files in place of the system's. Opens and closes go through free functions
 * that take the channel services; the outcome is then read from the error code, the table's list
 * of numbers and the calls the fakes counted. An error code stays set from one call to the next,
 * so a test that runs on after a refusal compares with the earlier code, while the table-driven
 * tests build new services for each case.
 */
#include "channels/channel_table.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fakes/fake_channel_services.h"
#include "fakes/fake_chunk_store.h"
#include "fakes/fake_files.h"
#include "fakes/fake_sockets.h"

namespace {

using channels::RequiredKind;

enum class Kind { tcp, file };

const char* kind_name(Kind kind) {
  return kind == Kind::tcp ? "TCP" : "file";
}

// A table with fake sockets and files behind it, and helpers that open and
// use channels of either kind.
class Bench {
 public:
  // The fake sockets learn of the test service here, ahead of the first TCP open that a test
  // makes.
  Bench() { fakes::know_test_service(sockets); }

  void open(Kind kind, std::int16_t number) {
    if (kind == Kind::tcp) {
      channels::open_tcp_channel(services(), number, "forecast.test", "http", -1, 60000);
    } else {
      channels::open_output_file(services(), number, file_name(number), 128);
    }
  }

  // Uses the channel as its kind allows and reports whether that worked.
  bool works_as(Kind kind, std::int16_t number) {
    // Success is judged by the code staying as it was, not by its being 0, because a test may call
    // this after a refused open has left 55 behind.
    const std::uint8_t before = fake.errors.code();
    if (kind == Kind::tcp) {
      // The four bytes are queued just before the read, which may take up to 16, so anything but
      // exactly "ping" means that the channel is not in order.
      sockets.peer.push_back(fakes::PeerEvent::data("ping"));
      fakes::MovingStore store;
      const bool received = fakes::take_chunk(services(), number, 16, store) == "ping";
      return received && fake.errors.code() == before;
    }
    const std::string name = file_name(number);
    // The length is taken before the write, so the check holds on repeated use too: a new file
    // goes from 0 to 4 bytes, and a second call takes it from 4 to 8.
    const std::size_t size = files.files[name].bytes.size();
    channels::write_text(services(), number, "pong");
    return fake.errors.code() == before && files.files[name].bytes.size() == size + 4;
  }

  // Both open and works_as derive the name from the number, which is how the latter finds the
  // bytes of the file that the former made.
  static std::string file_name(std::int16_t number) { return "file" + std::to_string(number); }

  channels::ChannelRecord* find(std::int16_t number) { return fake.table.find_channel(number); }
  channels::ChannelServices& services() { return fake.services; }

  fakes::FakeSockets sockets;
  fakes::FakeFiles files;
  // Declared last because it is built from the two fakes above: they must exist before it, and
  // still exist while its destruction lets go of the open channels.
  fakes::FakeChannelServices fake{sockets, files};
};

// Inheriting the bench gives each TEST_F its own sockets, files and table, with the helpers
// callable unqualified.
class ChannelTableTest : public ::testing::Test, public Bench {};

TEST_F(ChannelTableTest, FindsEachChannelAndKeepsTheNewestFirst) {
  open(Kind::file, 3);
  open(Kind::tcp, 1);
  open(Kind::file, 2);
  // Opened as 3, 1, 2 and listed as 2, 1, 3: the order is that of opening, reversed, and has
  // nothing to do with the numbers' values.
  EXPECT_EQ(fake.table.channel_numbers(), (std::vector<std::int16_t>{2, 1, 3}));
  for (const std::int16_t number : {1, 2, 3}) {
    ASSERT_NE(find(number), nullptr) << number;
    EXPECT_EQ(find(number)->number, number);
  }
  EXPECT_EQ(find(1)->kind, channels::kind::tcp_connection);
  EXPECT_EQ(find(2)->kind, channels::kind::output_file);
  EXPECT_EQ(find(4), nullptr);
  EXPECT_EQ(find(-1), nullptr);
  // Looking up a number that is not there, even a negative one, is no error by itself.
  EXPECT_EQ(fake.errors.code(), 0);
}

TEST(ChannelTable, RemoveHandsBackTheRecordIntactAndKeepsTheOthersInOrder) {
  channels::ChannelTable table;
  for (const std::int16_t number : {5, 6, 7}) {
    auto record = std::make_unique<channels::ChannelRecord>();
    record->number = number;
    record->name = "name" + std::to_string(number);
    table.add_channel(std::move(record));
  }
  // The table owns the record, and this plain pointer serves to show later that the very same
  // object comes back, not a copy.
  channels::ChannelRecord* middle = table.find_channel(6);
  ASSERT_NE(middle, nullptr);
  std::unique_ptr<channels::ChannelRecord> removed = table.remove_channel(*middle);
  ASSERT_EQ(removed.get(), middle);
  EXPECT_EQ(removed->number, 6);
  EXPECT_EQ(removed->name, "name6");
  // The table stood as 7, 6, 5. The record taken out must drop its link to 5, which from now on
  // follows 7.
  EXPECT_EQ(removed->next, nullptr);
  EXPECT_EQ(table.channel_numbers(), (std::vector<std::int16_t>{7, 5}));
  EXPECT_EQ(table.find_channel(6), nullptr);

  // A record that is not in the table is not taken out of it.
  EXPECT_EQ(table.remove_channel(*removed), nullptr);
  EXPECT_EQ(table.channel_numbers(), (std::vector<std::int16_t>{7, 5}));
}

// If destroying one record destroyed the next from within, the calls would nest 200000 deep and
// could exhaust the stack, so this guards the way the table takes its chain apart.
TEST(ChannelTable, DropsALongTableWithoutTrouble) {
  auto table = std::make_unique<channels::ChannelTable>();
  for (int number = 0; number < 200000; ++number) {
    auto record = std::make_unique<channels::ChannelRecord>();
    // The remainder keeps the number within 0 to 32767, so numbers repeat: 32768 becomes 0 again.
    // The table takes such duplicates, as the count below shows; it is the open functions that
    // refuse a number in use.
    record->number = static_cast<std::int16_t>(number % 32768);
    table->add_channel(std::move(record));
  }
  EXPECT_EQ(table->channel_numbers().size(), 200000u);
  table.reset();
}

// One attempt to open a number, with another channel optionally open beforehand. An expected code
// of 0 means that the open must succeed.
struct NumberCase {
  const char* what;
  Kind open_as;
  std::int16_t number;
  std::optional<Kind> held_by;  // the kind that holds held_number beforehand
  // Has a meaning only when held_by is set; the other rows put 0 here.
  std::int16_t held_number;
  std::uint8_t expected;
};

// A negative number gives 52 and a number in use gives 55, whichever kinds meet. The row with -5
// beside an open 5 makes sure that the sign is not dropped in the search. The numbers 0 and 32767
// are the ends of the accepted range.
const NumberCase number_cases[] = {
    {"negative TCP", Kind::tcp, -1, std::nullopt, 0, 52},
    {"most negative TCP", Kind::tcp, -32768, std::nullopt, 0, 52},
    {"negative file", Kind::file, -1, std::nullopt, 0, 52},
    {"negative file beside another", Kind::file, -5, Kind::tcp, 5, 52},
    {"TCP over TCP", Kind::tcp, 1, Kind::tcp, 1, 55},
    {"TCP over file", Kind::tcp, 1, Kind::file, 1, 55},
    {"file over TCP", Kind::file, 1, Kind::tcp, 1, 55},
    {"file over file", Kind::file, 1, Kind::file, 1, 55},
    {"TCP on 0", Kind::tcp, 0, std::nullopt, 0, 0},
    {"file on 0", Kind::file, 0, std::nullopt, 0, 0},
    {"TCP on 32767", Kind::tcp, 32767, std::nullopt, 0, 0},
    {"file on 32767", Kind::file, 32767, std::nullopt, 0, 0},
    {"TCP beside a file", Kind::tcp, 2, Kind::file, 1, 0},
    {"file beside a TCP channel", Kind::file, 0, Kind::tcp, 1, 0},
};

// Translates the test's own kind into the flag that a record carries.
std::uint8_t kind_flag(Kind kind) {
  return kind == Kind::tcp ? channels::kind::tcp_connection : channels::kind::output_file;
}

TEST(ChannelNumberRules, EveryOpenFollowsThem) {
  for (const NumberCase& test : number_cases) {
    SCOPED_TRACE(test.what);
    fakes::FakeSockets sockets;
    fakes::know_test_service(sockets);
    fakes::FakeFiles files;
    fakes::FakeChannelServices fake{sockets, files};
    auto open = [&](Kind kind, std::int16_t number) {
      if (kind == Kind::tcp) {
        channels::open_tcp_channel(fake.services, number, "forecast.test", "http", -1, 60000);
      } else {
        channels::open_output_file(fake.services, number, "file" + std::to_string(number), 128);
      }
    };

    // The holder has to open without an error, or the code checked after the second open could
    // stem from this one.
    if (test.held_by) open(*test.held_by, test.held_number);
    ASSERT_EQ(fake.errors.code(), 0);
    // Taken after the holder is open, so that any difference later is due to the open under test
    // alone.
    const std::vector<std::int16_t> before = fake.table.channel_numbers();
    const int creates = files.count("create_output_file");
    const int sockets_made = sockets.count("open_tcp_socket");

    open(test.open_as, test.number);
    EXPECT_EQ(fake.errors.code(), test.expected);
    if (test.expected != 0) {
      // Nothing was made, and the holder is as it was.
      EXPECT_EQ(fake.table.channel_numbers(), before);
      // Equal counts show that the number is checked before a file or socket is created, so a
      // refusal leaves nothing to undo.
      EXPECT_EQ(files.count("create_output_file"), creates);
      EXPECT_EQ(sockets.count("open_tcp_socket"), sockets_made);
      if (test.held_by) {
        const channels::ChannelRecord* held = fake.table.find_channel(test.held_number);
        ASSERT_NE(held, nullptr);
        EXPECT_EQ(held->kind, kind_flag(*test.held_by));
      }
    } else {
      const channels::ChannelRecord* opened = fake.table.find_channel(test.number);
      ASSERT_NE(opened, nullptr);
      EXPECT_EQ(opened->kind, kind_flag(test.open_as));
      // A new channel goes to the front, and the size below shows that it displaced none.
      EXPECT_EQ(fake.table.channel_numbers().front(), test.number);
      EXPECT_EQ(fake.table.channel_numbers().size(), before.size() + 1);
    }
  }
}

TEST_F(ChannelTableTest, ARefusedOpenLeavesTheHolderWorking) {
  for (const Kind holder : {Kind::tcp, Kind::file}) {
    for (const Kind intruder : {Kind::tcp, Kind::file}) {
      SCOPED_TRACE(std::string(kind_name(intruder)) + " over " + kind_name(holder));
      // Each holder has a number of its own, since the TCP channel on 10 is still open when the
      // file's turn on 11 comes.
      const std::int16_t number = holder == Kind::tcp ? 10 : 11;
      // Opened in the first round of a holder only; the second intruder meets the same channel,
      // which has by then survived one refusal and one use.
      if (find(number) == nullptr) open(holder, number);
      open(intruder, number);
      EXPECT_EQ(fake.errors.code(), 55);
      EXPECT_TRUE(works_as(holder, number));
    }
  }
}

// One close of channel 1: what was opened on it, which kind the caller insists on, and whether the
// channel must outlive the call.
struct CloseCase {
  const char* what;
  std::optional<Kind> open_as;
  RequiredKind required;
  std::uint8_t expected;
  bool stays_open;
};

// Just one combination is refused: a file where a TCP connection is required gives 54 and stays
// open. Closing a number that was never opened is no error, whatever kind is required.
const CloseCase close_cases[] = {
    {"never opened, any kind", std::nullopt, RequiredKind::any_kind, 0, false},
    {"never opened, TCP required", std::nullopt, RequiredKind::tcp_connection, 0, false},
    {"file, any kind", Kind::file, RequiredKind::any_kind, 0, false},
    {"file, TCP required", Kind::file, RequiredKind::tcp_connection, 54, true},
    {"TCP, any kind", Kind::tcp, RequiredKind::any_kind, 0, false},
    {"TCP, TCP required", Kind::tcp, RequiredKind::tcp_connection, 0, false},
};

TEST(ChannelClose, FollowsTheRequiredKind) {
  for (const CloseCase& test : close_cases) {
    SCOPED_TRACE(test.what);
    Bench bench;
    const std::int16_t number = 1;
    if (test.open_as) bench.open(*test.open_as, number);
    ASSERT_EQ(bench.fake.errors.code(), 0);
    // Opening may already have made calls, so the checks below look at the increase over these
    // counts.
    const int socket_closes = bench.sockets.count("close_socket");
    const int cleanups = bench.sockets.cleanups;
    const int file_closes = bench.files.count("close");

    channels::close_channel(bench.services(), number, test.required);
    EXPECT_EQ(bench.fake.errors.code(), test.expected);
    EXPECT_EQ(bench.find(number) != nullptr, test.stays_open);
    if (test.stays_open) {
      // Refused, the file is untouched and can still be written.
      EXPECT_EQ(bench.files.count("close"), file_closes);
      EXPECT_TRUE(bench.works_as(*test.open_as, number));
    } else if (test.open_as == Kind::tcp) {
      EXPECT_EQ(bench.sockets.count("close_socket"), socket_closes + 1);
      // The socket library is stopped once for each closed TCP channel, in step with the socket
      // itself.
      EXPECT_EQ(bench.sockets.cleanups, cleanups + 1);
    } else if (test.open_as == Kind::file) {
      EXPECT_EQ(bench.files.count("close"), file_closes + 1);
    } else {
      EXPECT_EQ(bench.sockets.count("close_socket"), socket_closes);
      EXPECT_EQ(bench.files.count("close"), file_closes);
    }
    // A second close of a closed number finds nothing and does nothing.
    if (!test.stays_open) {
      // The totals cover both fakes, so a repeated close that reached either of them would show.
      const int calls = bench.sockets.total() + bench.files.total();
      channels::close_channel(bench.services(), number, test.required);
      // Every row that gets here expects 0, so the second close must raise nothing either.
      EXPECT_EQ(bench.fake.errors.code(), test.expected);
      EXPECT_EQ(bench.sockets.total() + bench.files.total(), calls);
    }
  }
}

TEST_F(ChannelTableTest, CloseOfANumberThatIsNotOpenKeepsTheErrorState) {
  // An error raised beforehand makes it visible if a close resets the code to 0 or replaces it.
  fake.errors.raise_error(57);
  open(Kind::tcp, 1);
  channels::close_channel(services(), 1, RequiredKind::tcp_connection);
  for (const RequiredKind required : {RequiredKind::any_kind, RequiredKind::tcp_connection}) {
    // These are a number closed just now, one never opened and a negative one. Opening -1 would
    // give 52, but closing it is silently ignored.
    for (const std::int16_t number : {std::int16_t{1}, std::int16_t{2}, std::int16_t{-1}}) {
      channels::close_channel(services(), number, required);
      EXPECT_EQ(fake.errors.code(), 57);
    }
  }
  // With no file opened in this test, an empty list shows that the closes did not try one.
  EXPECT_EQ(files.calls(), std::vector<std::string>{});
}

TEST_F(ChannelTableTest, AClosedNumberOpensAgainAsEitherKind) {
  // The five steps contain each change of kind once: TCP to file, file to file, file to TCP, and
  // TCP to TCP.
  const Kind sequence[] = {Kind::tcp, Kind::file, Kind::file, Kind::tcp, Kind::tcp};
  for (const std::int16_t number : {std::int16_t{1}, std::int16_t{0}}) {
    for (const Kind kind : sequence) {
      SCOPED_TRACE(std::string(kind_name(kind)) + " on " + std::to_string(number));
      open(kind, number);
      ASSERT_EQ(fake.errors.code(), 0);
      EXPECT_TRUE(works_as(kind, number));
      channels::close_channel(services(), number, RequiredKind::any_kind);
      EXPECT_EQ(find(number), nullptr);
    }
  }
  EXPECT_EQ(fake.errors.code(), 0);
  EXPECT_EQ(files.open_handles(), 0u);
  // Each start of the socket library has been paired with a stop, so reopening a number leaks
  // none.
  EXPECT_EQ(sockets.startups, sockets.cleanups);
}

TEST_F(ChannelTableTest, ClosingATcpChannelClosesTheSocketThenStopsTheLibrary) {
  // A recognisable value, looked for again among the closed sockets.
  sockets.next_socket = 42;
  open(Kind::tcp, 1);
  // Bytes left pending are dropped with the record.
  sockets.peer.push_back(fakes::PeerEvent::data("abcdef"));
  fakes::MovingStore store;
  // Two of the six bytes are taken, which leaves "cdef" pending when the channel is closed.
  EXPECT_EQ(fakes::take_chunk(services(), 1, 2, store), "ab");
  // Forgets the calls of the open and the receive, so that the list compared below holds those of
  // the close alone.
  sockets.clear_calls();

  channels::close_channel(services(), 1, RequiredKind::tcp_connection);
  // The order matters: the socket must be closed while the library that it belongs to is still
  // running.
  EXPECT_EQ(sockets.calls(), (std::vector<std::string>{"close_socket", "cleanup"}));
  EXPECT_EQ(sockets.closed_sockets, std::vector<platform::Socket>{42});
  EXPECT_EQ(fake.errors.code(), 0);

  // The same number opened anew must start empty: the peer closes at once, so the read gives ""
  // where leftovers would have given "cdef".
  open(Kind::tcp, 1);
  sockets.peer.push_back(fakes::PeerEvent::close());
  fakes::MovingStore second_store;
  EXPECT_EQ(fakes::take_chunk(services(), 1, 16, second_store), "");
  EXPECT_EQ(fake.errors.code(), 0);
}

// System errors injected into the two steps of closing an output file, setting its end and closing
// its handle, with the code that must be reported.
struct ReleaseCase {
  const char* what;
  std::optional<std::uint32_t> end_of_file_error;
  std::optional<std::uint32_t> close_error;
  std::uint8_t expected;
};

// The code follows from the system error of the first step that fails: 112 gives 61 and 6 gives
// 51. In the last row 5 gives 70, and the 32 from the later close is not reported.
const ReleaseCase release_cases[] = {
    {"both succeed", std::nullopt, std::nullopt, 0},
    {"end of file fails", 112, std::nullopt, 61},
    {"close fails", std::nullopt, 6, 51},
    {"both fail: the first counts", 112, 6, 61},
    {"both fail, other codes", 5, 32, 70},
};

TEST_F(ChannelTableTest, CloseReportsTheFirstFailingReleaseStepAndFreesTheNumber) {
  for (const ReleaseCase& test : release_cases) {
    SCOPED_TRACE(test.what);
    fakes::FakeFiles case_files;
    fakes::FakeChannelServices case_fake{sockets, case_files};
    channels::open_output_file(case_fake.services, 1, "out", 128);
    ASSERT_EQ(case_fake.errors.code(), 0);
    // Set only after the open has succeeded, so that the failures strike the close.
    case_files.end_of_file_error = test.end_of_file_error;
    case_files.close_error = test.close_error;
    case_files.clear_calls();

    channels::close_channel(case_fake.services, 1, RequiredKind::any_kind);
    EXPECT_EQ(case_fake.errors.code(), test.expected);
    // The close is tried whether the end of file was set or not.
    EXPECT_EQ(case_files.count("truncate_at_position"), 1);
    EXPECT_EQ(case_files.count("close"), 1);
    // The number is free and the handle gone even when a step failed, so the caller has nothing to
    // close again.
    EXPECT_EQ(case_fake.table.find_channel(1), nullptr);
    EXPECT_EQ(case_files.open_handles(), 0u);
  }
}

TEST(ChannelTableLifetime, DroppingTheTableLetsGoOfEveryHandle) {
  fakes::FakeSockets sockets;
  fakes::know_test_service(sockets);
  fakes::FakeFiles files;
  {
    // The inner scope ends the table's life while the fakes live on, so that they can be asked
    // what was released.
    fakes::FakeChannelServices fake{sockets, files};
    channels::open_tcp_channel(fake.services, 1, "forecast.test", "http", -1, 1000);
    channels::open_output_file(fake.services, 2, "kept.html", 128);
    channels::write_text(fake.services, 2, "data");
    ASSERT_EQ(fake.errors.code(), 0);
    // The fake files count the output file alone; the TCP channel is checked by its socket below.
    ASSERT_EQ(files.open_handles(), 1u);
  }
  EXPECT_EQ(files.open_handles(), 0u);
  EXPECT_EQ(sockets.count("close_socket"), 1);
  EXPECT_EQ(sockets.cleanups, 1);
  // Without a close nothing ends the file at its position; the bytes stay.
  EXPECT_EQ(files.files["kept.html"].bytes, "data");
}

}  // namespace
