/*
 * Drives output files through the channel functions: open, write text, write a line end, close. An
 * open creates the file, asks its type, empties it if it is on a disk and enters a record in the
 * channel table; writes and the close then find that record by channel number. The fakes take the
 * place of the system, and the tests read the outcome from the error code, the call log, the table
 * and the file's bytes. The error state outlives a call, and a later failure replaces its code.
 * Logs are cleared after the set-up where a test counts calls.
 */
#include "channels/output_file.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fakes/fake_channel_services.h"
#include "fakes/fake_files.h"
#include "fakes/fake_sockets.h"

namespace {

using Calls = std::vector<std::string>;

// The calls of one guarded file call, around the call itself.
Calls guarded(const std::string& call) {
  // The order is the one that guarded_call keeps. Comparing whole logs with such lists also
  // catches a file call made outside the guard.
  return {"set_error_mode", "set_last_error", call, "last_error", "set_error_mode"};
}

// Keeps the order of the parts: two guarded calls give a list of ten entries.
Calls joined(std::initializer_list<Calls> parts) {
  Calls all;
  for (const Calls& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

class OutputFileTest : public ::testing::Test {
 protected:
  // Does not check that the open worked; a test that depends on it looks at the error code or the
  // record.
  void open(std::string_view name, std::int16_t number = 1) {
    channels::open_output_file(fake.services, number, name, 128);
  }
  void write(std::string_view text, std::int16_t number = 1) {
    channels::write_text(fake.services, number, text);
  }
  void close(std::int16_t number = 1) {
    channels::close_channel(fake.services, number, channels::RequiredKind::any_kind);
  }
  // Null when the number is not open. Ask again after an open or a close instead of keeping the
  // pointer.
  const channels::ChannelRecord* record(std::int16_t number = 1) {
    return fake.table.find_channel(number);
  }

  // Both must stand before fake, which is built from them: members are initialized in the order of
  // their declaration.
  fakes::FakeSockets sockets;
  fakes::FakeFiles files;
  fakes::FakeChannelServices fake{sockets, files};
};

TEST_F(OutputFileTest, OpensEmptiesWritesAndEndsAFile) {
  // Longer than what is written later, so a file that was not emptied would show a leftover tail.
  files.files["12345.html"].bytes = "older and much longer contents";
  open("12345.html");
  EXPECT_EQ(fake.errors.code(), 0);
  // The rewind has to come before the truncation, which cuts at the current position: without it
  // the old contents before that position would stay.
  EXPECT_EQ(files.calls(), joined({guarded("create_output_file"), guarded("file_type"),
                                   guarded("rewind"), guarded("truncate_at_position")}));
  // Every call is made with critical-error boxes off, and the mode is put
  // back after it.
  for (std::size_t i = 0; i < files.error_modes_set.size(); i += 2) {
    // The modes come in pairs, the guard's own at even places and the restored one after it. The
    // fake starts with mode 0 here.
    EXPECT_EQ(files.error_modes_set[i], 0x8001u);
    EXPECT_EQ(files.error_modes_set[i + 1], 0u);
  }
  ASSERT_NE(record(), nullptr);
  EXPECT_EQ(record()->kind, channels::kind::output_file);
  EXPECT_EQ(record()->device_type, channels::device::disk);
  EXPECT_EQ(record()->name, "12345.html");
  EXPECT_EQ(files.files["12345.html"].bytes, "");

  // The length is given because the text holds a zero byte, at which a plain literal would end: 6
  // + 1 + 4 = 11 bytes. The line end adds two more, which makes 13 in the file.
  write(std::string("answer\0body", 11));
  channels::write_line_end(fake.services, 1);
  files.clear_calls();
  close();
  // The close first ends the file at the position where writing stopped, then gives the handle
  // back.
  EXPECT_EQ(files.calls(), joined({guarded("truncate_at_position"), guarded("close")}));
  EXPECT_EQ(files.files["12345.html"].bytes, std::string("answer\0body\r\n", 13));
  EXPECT_EQ(fake.errors.code(), 0);
  EXPECT_EQ(files.open_handles(), 0u);
}

TEST_F(OutputFileTest, AnEmptyTextCallsNothingEvenOnAConnection) {
  fakes::know_test_service(sockets);
  channels::open_tcp_channel(fake.services, 2, "forecast.test", "http", -1, 60000);
  open("out");
  files.clear_calls();
  sockets.clear_calls();
  write("", 1);
  write("", 2);
  // Channel 2 is a connection, where a text of one byte or more gives code 54. Code 0 shows that
  // the empty text is let go before the kind of channel matters.
  EXPECT_EQ(fake.errors.code(), 0);
  EXPECT_EQ(files.calls(), Calls{});
  EXPECT_EQ(sockets.calls(), Calls{});
}

TEST_F(OutputFileTest, WritingToAConnectionIsABadMode) {
  fakes::know_test_service(sockets);
  fake.open_test_connection();
  sockets.clear_calls();
  write("text");
  EXPECT_EQ(fake.errors.code(), 54);
  // Number 7 is not open. Its code 52 replaces the 54 of the write, so the 54 below can only come
  // from the line end on channel 1.
  channels::write_line_end(fake.services, 7);
  EXPECT_EQ(fake.errors.code(), 52);
  channels::write_line_end(fake.services, 1);
  EXPECT_EQ(fake.errors.code(), 54);
  EXPECT_EQ(sockets.calls(), Calls{});
  EXPECT_EQ(files.calls(), Calls{});
}

TEST_F(OutputFileTest, WritesToANumberThatIsNotOpenAreBadNumbers) {
  write("text", 3);
  EXPECT_EQ(fake.errors.code(), 52);
  channels::write_line_end(fake.services, -3);
  EXPECT_EQ(fake.errors.code(), 52);
  EXPECT_EQ(files.calls(), Calls{});
}

// The label goes into the trace of a failed check. A name can be refused by the check before any
// file call, or by the platform itself; reaches_platform tells the two apart.
struct NameCase {
  const char* what;
  std::string name;
  std::uint8_t expected;
  std::string created;  // the name the platform saw; empty when none
  std::string kept;     // the name in the record
  bool reaches_platform = true;
};

std::vector<NameCase> name_cases() {
  const std::string long_name = std::string(255, 'a');
  // Names are held in code page 437 and measured as the UTF-8 that the file
  // system gets: 0x82 (e acute) takes two bytes there, 0xC4 (a box-drawing
  // line) three, 0x7F one.
  const std::string acute_255 = std::string(127, '\x82') + "a";
  // 85 characters of three bytes are exactly 255, so one plain byte more is over the limit.
  const std::string line_255 = std::string(85, '\xC4');
  // Code page 437 also has a picture for 0x7F, which would take three bytes in UTF-8. That 255 of
  // them fit shows that it is counted as the one-byte control.
  const std::string delete_255 = std::string(255, '\x7F');
  // The length 7 keeps the zero byte in the string. The whole name has 307 bytes, but only the 6
  // before the zero byte are measured.
  const std::string zero_then_long = std::string("a.html\0", 7) + std::string(300, 'b');
  // A star or question mark gives 64 wherever it stands, and so does a name of more than 255
  // bytes. A name with a zero byte inside is kept whole in the record although the platform gets
  // only its first part.
  return {
      {"plain", "12345.html", 0, "12345.html", "12345.html"},
      {"empty", "", 64, "", "", false},
      {"star", "12*45.html", 64, "", "", false},
      {"question mark", "?", 64, "", "", false},
      {"star at byte 255", std::string(254, 'a') + "*", 64, "", "", false},
      {"255 bytes", long_name, 0, long_name, long_name},
      {"star at byte 256", long_name + "*", 64, "", "", false},
      {"256 bytes", long_name + "b", 64, "", "", false},
      {"far too long", long_name + std::string(4000, 'b'), 64, "", "", false},
      {"255 bytes of two-byte characters", acute_255, 0, acute_255, acute_255},
      {"256 bytes of two-byte characters", std::string(128, '\x82'), 64, "", "", false},
      {"255 bytes of three-byte characters", line_255, 0, line_255, line_255},
      {"256 bytes with three-byte characters", line_255 + "a", 64, "", "", false},
      {"255 one-byte controls", delete_255, 0, delete_255, delete_255},
      {"zero byte inside", std::string("a.html\0b", 8), 0, "a.html", std::string("a.html\0b", 8)},
      // Only the bytes before the zero byte reach the file system.
      {"long after a zero byte", zero_then_long, 0, "a.html", zero_then_long},
      // The platform sees the empty name, which names no file.
      {"only a zero byte", std::string(1, '\0'), 76, "", ""},
  };
}

TEST(OutputFileName, IsPreparedAndCheckedBeforeAnyCall) {
  for (const NameCase& test : name_cases()) {
    SCOPED_TRACE(test.what);
    // New fakes for each case, so that no file, channel or error code carries over from the one
    // before.
    fakes::FakeChannels parts;
    // A binding by reference: the names stand for the members of parts, not for copies, so the
    // checks see what the open did.
    auto& [sockets, files, fake] = parts;
    channels::open_output_file(fake.services, 1, test.name, 128);
    EXPECT_EQ(fake.errors.code(), test.expected);
    const channels::ChannelRecord* record = fake.table.find_channel(1);
    if (test.expected != 0) {
      // The name that is only a zero byte passes the check and fails in the platform, so its log
      // is not empty.
      if (!test.reaches_platform) {
        EXPECT_EQ(files.calls(), Calls{});
      }
      EXPECT_EQ(files.count("create_output_file"), test.reaches_platform ? 1 : 0);
      EXPECT_TRUE(files.files.empty());
      EXPECT_EQ(record, nullptr);
      continue;
    }
    // Asked with count, because the index operator would add the missing entry and hide the
    // failure.
    EXPECT_EQ(files.files.count(test.created), 1u);
    EXPECT_EQ(files.files.size(), 1u);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->name, test.kept);
  }
}

// The limit of 255 holds in the platform's measure of names: the UTF-8 bytes
// that a POSIX file system stores, or the code page's bytes that Windows
// takes. A name of 130 e acutes and ".html" is 135 bytes of the code page and
// 265 of UTF-8: Windows takes it, a POSIX file system does not.
TEST(OutputFileName, IsMeasuredAsThePlatformMeasuresNames) {
  using Measure = fakes::FakeFiles::NameMeasure;
  struct MeasureCase {
    const char* what;
    Measure measure;
    std::string name;
    std::uint8_t expected;
  };
  const std::string acutes = std::string(130, '\x82') + ".html";
  // In the code page each character is one byte, so 255 box lines fit, though they would take 765
  // bytes in UTF-8.
  const MeasureCase cases[] = {
      {"130 acutes in UTF-8", Measure::utf8, acutes, 64},
      {"130 acutes in the code page", Measure::code_page, acutes, 0},
      {"255 acutes in the code page", Measure::code_page, std::string(255, '\x82'), 0},
      {"256 acutes in the code page", Measure::code_page, std::string(256, '\x82'), 64},
      {"255 box lines in the code page", Measure::code_page, std::string(255, '\xC4'), 0},
      {"256 plain bytes in the code page", Measure::code_page, std::string(256, 'a'), 64},
      {"long after a zero byte in the code page", Measure::code_page,
       std::string("a.html\0", 7) + std::string(300, '\x82'), 0},
  };
  for (const MeasureCase& test : cases) {
    SCOPED_TRACE(test.what);
    fakes::FakeChannels parts;
    auto& [sockets, files, fake] = parts;
    // Has to be set before the open, which measures the name.
    files.name_measure = test.measure;
    channels::open_output_file(fake.services, 1, test.name, 128);
    EXPECT_EQ(fake.errors.code(), test.expected);
    // The record exists exactly when the open gave no error.
    EXPECT_EQ(fake.table.find_channel(1) != nullptr, test.expected == 0);
    EXPECT_EQ(files.count("create_output_file"), test.expected == 0 ? 1 : 0);
  }
}

// A failure that the platform injects into the open, and its code.
struct OpenFailure {
  const char* what;
  // A plain function pointer is enough, since the lambdas in the table capture nothing.
  void (*arrange)(fakes::FakeFiles&);
  std::uint8_t expected;
  bool file_stays_open;  // the open got a handle before it failed
};

// The create errors are stored under "out", the name that the test opens. An invalid handle with
// error 0 is no failure to the guard, which judges by the last error, so the open has to look at
// the handle as well; that gives 51. The last two rows fail after the handle exists.
const OpenFailure open_failures[] = {
    {"file not found", [](fakes::FakeFiles& f) { f.create_errors["out"] = 2; }, 53, false},
    {"path not found", [](fakes::FakeFiles& f) { f.create_errors["out"] = 3; }, 76, false},
    {"access denied", [](fakes::FakeFiles& f) { f.create_errors["out"] = 5; }, 70, false},
    {"sharing violation", [](fakes::FakeFiles& f) { f.create_errors["out"] = 32; }, 70, false},
    {"too many files", [](fakes::FakeFiles& f) { f.create_errors["out"] = 4; }, 67, false},
    {"invalid handle without an error", [](fakes::FakeFiles& f) { f.create_errors["out"] = 0; }, 51,
     false},
    {"rewind fails", [](fakes::FakeFiles& f) { f.rewind_error = 25; }, 72, true},
    {"emptying fails", [](fakes::FakeFiles& f) { f.end_of_file_error = 5; }, 70, true},
};

TEST(OutputFileOpenFailure, StoresTheCodeAndLeavesNoChannel) {
  for (const OpenFailure& test : open_failures) {
    SCOPED_TRACE(test.what);
    fakes::FakeChannels parts;
    auto& [sockets, files, fake] = parts;
    test.arrange(files);
    channels::open_output_file(fake.services, 1, "out", 128);
    EXPECT_EQ(fake.errors.code(), test.expected);
    EXPECT_EQ(fake.table.find_channel(1), nullptr);
    // The number is not left reserved either: the table is as empty as before the open.
    EXPECT_TRUE(fake.table.channel_numbers().empty());
    // A handle that the open got is not kept.
    EXPECT_EQ(files.open_handles(), 0u);
    // A failed create has nothing to close; a failed rewind or truncation closes its handle once.
    EXPECT_EQ(files.count("close"), test.file_stays_open ? 1 : 0);

    // The main routine goes on: the writes find no channel, the close does
    // nothing.
    files.clear_calls();
    channels::write_text(fake.services, 1, "text");
    channels::write_line_end(fake.services, 1);
    channels::close_channel(fake.services, 1, channels::RequiredKind::any_kind);
    // The 52 comes from the writes; closing a number that is not open leaves it in place.
    EXPECT_EQ(fake.errors.code(), 52);
    EXPECT_EQ(files.calls(), Calls{});
  }
}

TEST_F(OutputFileTest, AFileThatIsOpenCannotBeOpenedAgain) {
  open("same.html", 1);
  write("kept");
  // Refused before the file is emptied: the text written through channel 1 is still there at the
  // end.
  open("same.html", 2);
  EXPECT_EQ(fake.errors.code(), 70);
  EXPECT_EQ(record(2), nullptr);
  close();
  EXPECT_EQ(files.files["same.html"].bytes, "kept");
}

TEST_F(OutputFileTest, AnExistingFileIsNoFailure) {
  files.files["there"].bytes = "old";
  // Windows can leave error 183 behind when it opens an existing file successfully. The open must
  // not take that for a failure.
  open("there");
  EXPECT_EQ(fake.errors.code(), 0);
  EXPECT_NE(record(), nullptr);
}

TEST_F(OutputFileTest, OnlyTheTypeAnswerCounts) {
  // As the error of another call 6 would give code 51. Here the type that came back decides, and
  // the error beside it is ignored.
  files.type_error = 6;
  open("typed");
  EXPECT_EQ(fake.errors.code(), 0);
  ASSERT_NE(record(), nullptr);
  EXPECT_EQ(record()->device_type, channels::device::disk);
}

TEST_F(OutputFileTest, ADeviceIsNeitherEmptiedNorEnded) {
  for (const std::uint32_t type :
       {platform::file_type::character, platform::file_type::pipe, platform::file_type::unknown}) {
    SCOPED_TRACE(type);
    // One name for each type keeps the files apart. Channel 1 can serve every round because the
    // close frees it.
    const std::string name = "device" + std::to_string(type);
    files.files[name] = {"device contents", type};
    files.clear_calls();
    open(name);
    EXPECT_EQ(fake.errors.code(), 0);
    ASSERT_NE(record(), nullptr);
    EXPECT_EQ(record()->device_type, channels::device::other);
    // The log was cleared before the open, so this covers the open and the truncation count below
    // covers open and close together.
    EXPECT_EQ(files.count("rewind"), 0);
    close();
    EXPECT_EQ(files.count("truncate_at_position"), 0);
    EXPECT_EQ(files.count("close"), 1);
    EXPECT_EQ(files.files[name].bytes, "device contents");
  }
}

// A case sets either an error that the platform reports or a size at which the fake stops taking
// bytes, not both.
struct WriteFailure {
  const char* what;
  std::uint32_t type;
  std::optional<std::uint32_t> error;
  std::optional<std::size_t> disk_size;
  std::uint8_t expected;
};

// A short write brings no Windows error, so the code depends on the kind of file: 61 on a disk, 57
// on a device. The other codes come from the error map, such as 112 to 61 and 21 to 71.
const WriteFailure write_failures[] = {
    {"disk full", platform::file_type::disk, 112, std::nullopt, 61},
    {"handle disk full", platform::file_type::disk, 39, std::nullopt, 61},
    {"short write to a disk", platform::file_type::disk, std::nullopt, 1, 61},
    {"short write to a device", platform::file_type::character, std::nullopt, 1, 57},
    {"nothing written to a device", platform::file_type::character, std::nullopt, 0, 57},
    {"access denied", platform::file_type::disk, 5, std::nullopt, 70},
    {"invalid parameter", platform::file_type::disk, 87, std::nullopt, 5},
    {"not ready", platform::file_type::character, 21, std::nullopt, 71},
};

TEST(OutputFileWriteFailure, StoresTheCodeAndKeepsTheChannel) {
  for (const WriteFailure& test : write_failures) {
    SCOPED_TRACE(test.what);
    fakes::FakeChannels parts;
    auto& [sockets, files, fake] = parts;
    // Makes the entry before the open, which reads the type from it.
    files.files["out"].type = test.type;
    channels::open_output_file(fake.services, 1, "out", 128);
    ASSERT_EQ(fake.errors.code(), 0);
    // Set only after the open has worked, so the failure belongs to the write. With a size of 1,
    // the 8 bytes of "contents" do not fit, nor do the two of the line end.
    files.write_error = test.error;
    files.disk_size = test.disk_size;

    channels::write_text(fake.services, 1, "contents");
    EXPECT_EQ(fake.errors.code(), test.expected);
    // Unlike a failed open, a failed write keeps the channel, and it still has to be closed.
    EXPECT_NE(fake.table.find_channel(1), nullptr);

    // The line end fails alike, and the close still runs its steps.
    errors::ErrorState later(fake.process);
    // Same table, files and sockets but a new error state, so the code checked next comes from the
    // line end and not from the write before it.
    channels::ChannelServices later_services{fake.sockets, fake.files, later, fake.table};
    channels::write_line_end(later_services, 1);
    EXPECT_EQ(later.code(), test.expected);
    channels::close_channel(later_services, 1, channels::RequiredKind::any_kind);
    // The close neither clears the code nor puts another in its place.
    EXPECT_EQ(later.code(), test.expected);
    EXPECT_EQ(fake.table.find_channel(1), nullptr);
    EXPECT_EQ(files.open_handles(), 0u);
  }
}

TEST_F(OutputFileTest, AFatalWindowsErrorEndsTheProcess) {
  open("out");
  // Error 7 maps to 241, which ends the process instead of being stored for the program to read.
  files.write_error = 7;
  try {
    write("text");
    // Reached only if the write returns. The fake process throws where a real one would end, so
    // the test can go on.
    ADD_FAILURE() << "the write did not end the process";
  } catch (const fakes::ProcessExit& exit) {
    EXPECT_EQ(exit.code, 255);
  }
  // The locks were let go on the way out: the next open and call work.
  files.write_error.reset();
  // Another number and another name, because the exit went past any close of channel 1.
  open("other", 2);
  write("text", 2);
  EXPECT_EQ(files.files["other"].bytes, "text");
}

}  // namespace
