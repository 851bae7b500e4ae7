#include "fetcher/process_run.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "fakes/byte_pattern.h"
#include "fakes/fake_files.h"
#include "fakes/fake_keys.h"
#include "fakes/fake_process.h"
#include "fakes/fake_screen.h"
#include "fakes/fake_sockets.h"
#include "fetcher/control_handler.h"
#include "fetcher/forecast_host.h"
#include "fetcher/usage.h"
#include "program_run.h"

namespace {

const std::string host(fetcher::forecast_host());

std::string request_for(const std::string& query) {
  return "GET http://" + host + "/cgi-bin/findweather/getForecast?query=" + query +
         "&brivaneSelect=WEATHER HTTP/1.0\r\nReferer: http://" + host +
         "/\r\nUser-Agent: Brivane for Windows v1.00\r\n\r\n";
}

std::string answer_of(std::size_t size) {
  return fakes::byte_pattern(size, 13);
}

// A run in which the service host is known and its port is 80.
struct ProgramRun : unit::ProgramRun {
  explicit ProgramRun(std::string command_line) : unit::ProgramRun(std::move(command_line)) {
    sockets.services["http"] = 0x5000;  // port 80 in network byte order
    sockets.hosts[host] = 0x0100007F;
  }
};

TEST(ProcessRun, ZipOnTheCommandLineFetchesAndSaves) {
  ProgramRun r("forecast 12345");
  const std::string answer = answer_of(23456);
  r.sockets.peer = {fakes::PeerEvent::data(answer), fakes::PeerEvent::close()};
  EXPECT_EQ(r.run(), 0);
  const char* rows[] = {"",
                        "Brivane Forecast Grabber for Windows",
                        nullptr,
                        nullptr,
                        nullptr,
                        "",
                        "",
                        "Connecting...",
                        "Requesting data...",
                        "Receiving data...",
                        " 23456 bytes retrieved.",
                        "Writing data file 12345.html...",
                        "Completed.  End run.",
                        ""};
  for (int y = 0; y < 14; ++y) {
    if (rows[y] != nullptr) {
      EXPECT_EQ(r.row(y), rows[y]) << "row " << y;
    }
  }
  EXPECT_EQ(r.screen.cursor().y, 13);
  EXPECT_EQ(r.sockets.sent, request_for("12345"));
  EXPECT_EQ(r.files.files.at("12345.html").bytes, answer + "\r\n");
  EXPECT_EQ(r.screen.beeps, 0);
  EXPECT_EQ(r.process.system_sessions_begun, 1);
  EXPECT_EQ(r.process.system_sessions_ended, 1);
  EXPECT_EQ(r.keys.closed, 1);
}

TEST(ProcessRun, TypedZipFollowsThePrompt) {
  ProgramRun r("forecast");
  r.keys.type("  12345,678");
  r.keys.press(13, 0x1C);
  r.sockets.peer = {fakes::PeerEvent::data("abc"), fakes::PeerEvent::close()};
  EXPECT_EQ(r.run(), 0);
  EXPECT_EQ(r.row(6), "Enter ZIP Code (Enter Alone Aborts):   12345,678");
  EXPECT_EQ(r.row(7), "");
  EXPECT_EQ(r.row(8), "Connecting...");
  EXPECT_EQ(r.row(11), " 3 bytes retrieved.");
  EXPECT_EQ(r.row(13), "Completed.  End run.");
  EXPECT_EQ(r.sockets.sent, request_for("12345"));
  EXPECT_EQ(r.files.files.at("12345.html").bytes, "abc\r\n");
}

TEST(ProcessRun, EnterAloneEndsAfterThePrompt) {
  ProgramRun r("forecast   ");
  r.keys.press(13, 0x1C);
  EXPECT_EQ(r.run(), 0);
  EXPECT_EQ(r.row(6), "Enter ZIP Code (Enter Alone Aborts):");
  EXPECT_EQ(r.screen.cursor().y, 7);
  EXPECT_EQ(r.sockets.startups, 0);
  EXPECT_TRUE(r.files.files.empty());
}

TEST(ProcessRun, FailedConnectionBeepsAndEndsWithItsErrorRow) {
  ProgramRun r("forecast 12345");
  r.sockets.connect_error = 10061;
  EXPECT_EQ(r.run(), 57);
  EXPECT_EQ(r.row(7), "Connecting...");
  EXPECT_EQ(r.row(8), "Error 57: Device I/O error.  End run.");
  EXPECT_EQ(r.row(9), "");
  EXPECT_EQ(r.screen.cursor().y, 9);
  EXPECT_EQ(r.screen.beeps, 1);
  EXPECT_EQ(r.sockets.sent, "");
  EXPECT_TRUE(r.files.files.empty());
}

TEST(ProcessRun, SilentServiceSavesTheEmptyAnswerAndReportsTheTimeOut) {
  ProgramRun r("forecast 12345");
  r.sockets.readable_waits = {{platform::WaitResult::timed_out, 0}};
  EXPECT_EQ(r.run(), 24);
  EXPECT_EQ(r.row(10), " 0 bytes retrieved.");
  EXPECT_EQ(r.row(12), "Error 24: Device timeout.  End run.");
  EXPECT_EQ(r.screen.beeps, 1);
  EXPECT_EQ(r.files.files.at("12345.html").bytes, "\r\n");
  // The whole minute: seconds and microseconds of 60,000 ms.
  ASSERT_FALSE(r.sockets.wait_intervals.empty());
  EXPECT_EQ(r.sockets.wait_intervals.back().seconds, 60u);
  EXPECT_EQ(r.sockets.wait_intervals.back().microseconds, 0u);
}

TEST(ProcessRun, FileThatCannotBeOpenedShowsTheFirstError) {
  ProgramRun r("forecast 12345");
  r.files.create_errors["12345.html"] = platform::file_error::sharing_violation;
  r.sockets.peer = {fakes::PeerEvent::data("page"), fakes::PeerEvent::close()};
  EXPECT_EQ(r.run(), 70);
  EXPECT_EQ(r.row(11), "Writing data file 12345.html...");
  EXPECT_EQ(r.row(12), "Error 70: Permission denied.  End run.");
  EXPECT_EQ(r.files.count("write"), 0);
}

TEST(ProcessRun, ZipNamingAnotherFolderIsRefusedBeforeAnyFileCall) {
  for (const char* zip : {"../12345", "a/b", "dir\\12345", "C:12345"}) {
    ProgramRun r(std::string("forecast ") + zip);
    r.sockets.peer = {fakes::PeerEvent::data("page"), fakes::PeerEvent::close()};
    EXPECT_EQ(r.run(), 64) << zip;
    EXPECT_EQ(r.row(12), "Error 64: Bad file name.  End run.") << zip;
    EXPECT_TRUE(r.files.calls().empty()) << zip;
  }
}

TEST(ProcessRun, DiskFullDuringTheWriteKeepsWhatWasWritten) {
  ProgramRun r("forecast 12345");
  r.files.disk_size = 10;
  r.sockets.peer = {fakes::PeerEvent::data(answer_of(5000)), fakes::PeerEvent::close()};
  EXPECT_EQ(r.run(), 61);
  EXPECT_EQ(r.row(12), "Error 61: Disk full.  End run.");
  // The disk took the first ten bytes and had no room left for the line end.
  EXPECT_EQ(r.files.files.at("12345.html").bytes, answer_of(10));
}

TEST(ProcessRun, ResetAfterSomeBytesKeepsThem) {
  ProgramRun r("forecast 12345");
  r.sockets.peer = {fakes::PeerEvent::data(answer_of(3000)), fakes::PeerEvent::failure(10054)};
  EXPECT_EQ(r.run(), 57);
  EXPECT_EQ(r.row(10), " 3000 bytes retrieved.");
  EXPECT_EQ(r.files.files.at("12345.html").bytes, answer_of(3000) + "\r\n");
}

// The closing row and the exit code are the run's first error. A failure of
// the file step after an earlier one has a row of its own right before it,
// so that the forecast is not taken for saved; a file step that went well
// adds nothing.
struct LaterFileFailureCase {
  const char* what;
  const char* zip;
  void (*arrange)(ProgramRun&);
  int exit_code;
  std::vector<std::string> rows_from_the_file_row;
};

const LaterFileFailureCase later_file_failures[] = {
    {"reset, then a locked file",
     "12345",
     [](ProgramRun& r) {
       r.sockets.peer = {fakes::PeerEvent::data(answer_of(5000)), fakes::PeerEvent::failure(10054)};
       r.files.create_errors["12345.html"] = platform::file_error::sharing_violation;
     },
     57,
     {"Writing data file 12345.html...", "Error 70: Permission denied.",
      "Error 57: Device I/O error.  End run.", ""}},
    {"time-out, then a full disk",
     "12345",
     [](ProgramRun& r) {
       // The peer goes silent after its bytes: the wait runs out.
       r.sockets.peer = {fakes::PeerEvent::data(answer_of(100))};
       r.files.disk_size = 10;
     },
     24,
     {"Writing data file 12345.html...", "Error 61: Disk full.",
      "Error 24: Device timeout.  End run.", ""}},
    {"reset, then a name of another folder",
     "../12345",
     [](ProgramRun& r) {
       r.sockets.peer = {fakes::PeerEvent::data("page"), fakes::PeerEvent::failure(10054)};
     },
     57,
     {"Writing data file ../12345.html...", "Error 64: Bad file name.",
      "Error 57: Device I/O error.  End run.", ""}},
    {"reset, then a file that is saved",
     "12345",
     [](ProgramRun& r) {
       r.sockets.peer = {fakes::PeerEvent::data("page"), fakes::PeerEvent::failure(10054)};
     },
     57,
     {"Writing data file 12345.html...", "Error 57: Device I/O error.  End run.", ""}},
    {"a locked file alone",
     "12345",
     [](ProgramRun& r) {
       r.sockets.peer = {fakes::PeerEvent::data("page"), fakes::PeerEvent::close()};
       r.files.create_errors["12345.html"] = platform::file_error::sharing_violation;
     },
     70,
     {"Writing data file 12345.html...", "Error 70: Permission denied.  End run.", ""}},
};

TEST(ProcessRun, FileFailureAfterAnEarlierErrorHasARowOfItsOwn) {
  for (const LaterFileFailureCase& test : later_file_failures) {
    SCOPED_TRACE(test.what);
    ProgramRun r(std::string("forecast ") + test.zip);
    test.arrange(r);
    EXPECT_EQ(r.run(), test.exit_code);
    for (std::size_t i = 0; i < test.rows_from_the_file_row.size(); ++i) {
      EXPECT_EQ(r.row(11 + static_cast<int>(i)), test.rows_from_the_file_row[i]) << "row " << i;
    }
    EXPECT_EQ(r.screen.cursor().y, 10 + static_cast<int>(test.rows_from_the_file_row.size()));
    EXPECT_EQ(r.screen.beeps, 1);
  }
}

TEST(ProcessRun, OutputGoesToStandardOutputWhenItIsAConsole) {
  ProgramRun r("forecast");
  r.keys.press(13, 0x1C);
  EXPECT_EQ(r.run(), 0);
  EXPECT_EQ(r.row(1), "Brivane Forecast Grabber for Windows");
  EXPECT_EQ(r.screen.written, std::set<platform::Handle>{fakes::FakeProcess::output_handle});
}

TEST(ProcessRun, OutputGoesToStandardErrorWhenStandardOutputIsNoConsole) {
  ProgramRun r("forecast 12345");
  r.process.output = 99;  // redirected to a file
  r.sockets.peer = {fakes::PeerEvent::data("page"), fakes::PeerEvent::close()};
  EXPECT_EQ(r.run(), 0);
  EXPECT_EQ(r.row(1), "Brivane Forecast Grabber for Windows");
  EXPECT_EQ(r.row(12), "Completed.  End run.");
  EXPECT_EQ(r.screen.written, std::set<platform::Handle>{fakes::FakeProcess::error_handle});
  EXPECT_EQ(r.screen.modes.at(fakes::FakeProcess::error_handle), 3u);
  EXPECT_EQ(r.screen.modes.count(99), 0u);
}

// Neither standard output nor standard error is a console (a scheduled run
// with both redirected): the rows go to standard error as lines of text, and
// no cell is written anywhere.
TEST(ProcessRun, WithoutAnyConsoleTheRowsGoToStandardErrorAsLines) {
  ProgramRun r("forecast 12345");
  r.process.output = 99;
  r.screen.screens.clear();
  r.sockets.peer = {fakes::PeerEvent::data("page"), fakes::PeerEvent::close()};
  EXPECT_EQ(r.run(), 0);
  EXPECT_EQ(r.screen.writes, 0);
  EXPECT_EQ(r.row(1), "");
  EXPECT_EQ(r.files.files.at("12345.html").bytes, "page\r\n");
  const std::vector<std::string>& lines = r.screen.lines[fakes::FakeProcess::error_handle];
  ASSERT_EQ(lines.size(), 13u);
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], "Brivane Forecast Grabber for Windows");
  EXPECT_EQ(lines[5], "");
  EXPECT_EQ(lines[6], "");
  EXPECT_EQ(lines[7], "Connecting...");
  EXPECT_EQ(lines[8], "Requesting data...");
  EXPECT_EQ(lines[9], "Receiving data...");
  EXPECT_EQ(lines[10], " 4 bytes retrieved.");
  EXPECT_EQ(lines[11], "Writing data file 12345.html...");
  EXPECT_EQ(lines[12], "Completed.  End run.");
  EXPECT_EQ(r.screen.lines.count(99), 0u);
}

TEST(ProcessRun, WithoutAnyConsoleAFailedRunEndsWithItsErrorLine) {
  ProgramRun r("forecast 12345");
  r.process.output = 99;
  r.screen.screens.clear();
  r.sockets.connect_error = 10061;  // refused
  EXPECT_EQ(r.run(), 57);
  const std::vector<std::string>& lines = r.screen.lines[fakes::FakeProcess::error_handle];
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[7], "Connecting...");
  EXPECT_EQ(lines[8], "Error 57: Device I/O error.  End run.");
  EXPECT_EQ(r.screen.beeps, 1);
}

TEST(ProcessRun, StandardErrorAsTheOnlyConsoleStillGetsCells) {
  ProgramRun r("forecast 12345");
  r.process.output = 99;
  r.sockets.peer = {fakes::PeerEvent::data("page"), fakes::PeerEvent::close()};
  EXPECT_EQ(r.run(), 0);
  EXPECT_TRUE(r.screen.lines.empty());
  EXPECT_EQ(r.row(12), "Completed.  End run.");
}

TEST(ProcessRun, SetsTheConsoleModesAndTheControlHandler) {
  ProgramRun r("forecast");
  r.keys.press(13, 0x1C);
  EXPECT_EQ(r.run(), 0);
  // Processed, wrapping output on the output console; raw input, neither
  // edited nor echoed, on standard input; the other handle is left alone.
  const std::map<platform::Handle, std::uint32_t> modes{{fakes::FakeProcess::input_handle, 0},
                                                        {fakes::FakeProcess::output_handle, 3}};
  EXPECT_EQ(r.screen.modes, modes);
  ASSERT_NE(r.process.control_handler, nullptr);
  EXPECT_TRUE(r.process.control_handler(0));
}

TEST(ProcessRun, NoKeyboardEndsTheRunAsEnterAlone) {
  ProgramRun r("forecast");
  r.keys.available = false;
  EXPECT_EQ(r.run(), 0);
  EXPECT_EQ(r.sockets.startups, 0);
}

// Keys that were read but could not be kept, or an input that failed: the
// line is not what was typed, and ending as Enter alone would report the
// lost line as success.
TEST(ProcessRun, InputThatFailsAtThePromptEndsWithItsCodeAndRow) {
  struct Case {
    platform::InputFailure failure;
    int code;
    const char* row;
  };
  const Case cases[] = {
      {platform::InputFailure::out_of_memory, 7, "Error 7: Out of memory.  End run."},
      {platform::InputFailure::device_error, 57, "Error 57: Device I/O error.  End run."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    ProgramRun r("forecast");
    r.keys.type("12");
    r.keys.failure = c.failure;
    EXPECT_EQ(r.run(), c.code);
    EXPECT_EQ(r.row(6), "Enter ZIP Code (Enter Alone Aborts): 12");
    EXPECT_EQ(r.row(7), c.row);
    EXPECT_EQ(r.screen.beeps, 1);
    EXPECT_EQ(r.sockets.startups, 0);
    EXPECT_TRUE(r.files.files.empty());
  }
}

// A row that the screen did not take: the user did not see the run, which
// must not end as a success however the rest went.
TEST(ProcessRun, RowThatTheScreenDidNotTakeEndsWith57) {
  ProgramRun r("forecast 12345");
  r.sockets.peer = {fakes::PeerEvent::data("abc"), fakes::PeerEvent::close()};
  r.screen.lost_output = true;
  EXPECT_EQ(r.run(), 57);
  EXPECT_EQ(r.row(12), "Error 57: Device I/O error.  End run.");
  EXPECT_EQ(r.files.files.at("12345.html").bytes, "abc\r\n");
}

TEST(ProcessRun, ShutDownClosesTheConsoleInputUnlessItsHandleIsZero) {
  struct InputCase {
    const char* what;
    bool available;
    platform::Handle opened;
    std::vector<platform::Handle> closed;
  };
  const InputCase cases[] = {
      {"an open console input",
       true,
       fakes::FakeKeys::input_handle,
       {fakes::FakeKeys::input_handle}},
      {"a failed open", false, 0, {platform::invalid_handle}},
      {"a handle of 0", true, 0, {}},
  };
  for (const InputCase& test : cases) {
    ProgramRun r("forecast 12345");
    r.keys.available = test.available;
    r.keys.opened_handle = test.opened;
    r.sockets.peer = {fakes::PeerEvent::close()};
    EXPECT_EQ(r.run(), 0) << test.what;
    EXPECT_EQ(r.keys.closed_handles, test.closed) << test.what;
  }
}

// A send that fails sets the error state before the receive loop, which then
// makes exactly one pass: one chunk of at most 4096 bytes is kept, counted
// and saved. The request lines after the failed one are not sent at all.
TEST(ProcessRun, FailedSendTakesOneChunkAndSavesIt) {
  ProgramRun r("forecast 12345");
  r.sockets.send_limits = {-1};
  r.sockets.peer = {fakes::PeerEvent::data(answer_of(10000)), fakes::PeerEvent::close()};
  EXPECT_EQ(r.run(), 57);
  EXPECT_EQ(r.sockets.count("send_bytes"), 1);
  EXPECT_EQ(r.sockets.count("wait_writable"), 1);
  EXPECT_EQ(r.sockets.count("receive_bytes"), 1);
  EXPECT_EQ(r.row(10), " 4096 bytes retrieved.");
  EXPECT_EQ(r.row(12), "Error 57: Device I/O error.  End run.");
  const std::string& saved = r.files.files.at("12345.html").bytes;
  EXPECT_EQ(saved.size(), 4098u);
  EXPECT_TRUE(saved == answer_of(4096) + "\r\n");
}

TEST(ControlHandler, HandlesInterruptBreakAndCloseOnly) {
  const bool expected[] = {true, true, true, false, false, false, false};
  for (std::uint32_t event = 0; event < 7; ++event) {
    EXPECT_EQ(fetcher::control_handler(event), expected[event]) << event;
  }
}

// "--help" and "--version" are answered on standard output, console or not,
// before anything else happens, and the process ends with 0.
struct RequestCase {
  const char* name;
  const char* command_line;
  const char* help_switch;
  bool usage;
};

class ProcessRunRequestTest : public testing::TestWithParam<RequestCase> {};

TEST_P(ProcessRunRequestTest, AnswersOnStandardOutputAndEnds) {
  const RequestCase& c = GetParam();
  ProgramRun r(c.command_line);
  r.process.help_switch = c.help_switch;
  EXPECT_EQ(r.run(), 0);
  std::vector<std::string> expected;
  if (c.usage) {
    for (const std::string_view line : fetcher::usage_lines()) expected.emplace_back(line);
  } else {
    expected.emplace_back(fetcher::version_line());
  }
  EXPECT_EQ(r.screen.lines[fakes::FakeProcess::output_handle], expected);
  EXPECT_EQ(r.screen.lines.size(), 1u);
  // No banner, no console mode, no keys, no connection, no file.
  EXPECT_EQ(r.screen.writes, 0);
  EXPECT_TRUE(r.screen.modes.empty());
  EXPECT_EQ(r.keys.opened, 0);
  EXPECT_EQ(r.process.system_sessions_begun, 0);
  EXPECT_EQ(r.sockets.startups, 0);
  EXPECT_TRUE(r.files.files.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Requests, ProcessRunRequestTest,
    testing::Values(RequestCase{"Help", "forecast --help", "", true},
                    RequestCase{"HelpWithTheSystemSwitch", "forecast --help", "/?", true},
                    RequestCase{"SystemSwitch", "\"C:\\forecast.exe\" /?", "/?", true},
                    RequestCase{"Version", "forecast --version", "", false}),
    [](const testing::TestParamInfo<RequestCase>& info) { return std::string(info.param.name); });

// An answer that standard output does not take ends with 1 and says so on
// standard error, wherever the output failed; nothing more is written to it.
struct UnwrittenAnswerCase {
  const char* command_line;
  std::size_t room;  // lines that standard output takes
};

TEST(ProcessRun, AnswerThatCannotBeWrittenEndsWithOne) {
  const UnwrittenAnswerCase cases[] = {
      {"forecast --version", 0},
      {"forecast --help", 0},
      {"forecast --help", 1},
      {"forecast --help", fetcher::usage_lines().size() - 1},
  };
  for (const UnwrittenAnswerCase& c : cases) {
    SCOPED_TRACE(std::string(c.command_line) + ", room " + std::to_string(c.room));
    ProgramRun r(c.command_line);
    r.screen.line_room[fakes::FakeProcess::output_handle] = c.room;
    EXPECT_EQ(r.run(), fetcher::answer_not_written_exit_code);
    EXPECT_EQ(r.screen.lines[fakes::FakeProcess::output_handle].size(), c.room);
    EXPECT_EQ(r.screen.lines[fakes::FakeProcess::error_handle],
              std::vector<std::string>{std::string(fetcher::answer_not_written_line())});
    EXPECT_EQ(r.screen.writes, 0);
    EXPECT_EQ(r.sockets.startups, 0);
    EXPECT_TRUE(r.files.files.empty());
  }
  EXPECT_EQ(fetcher::answer_not_written_exit_code, 1);
  EXPECT_NE(fetcher::answer_not_written_line().find("standard output"), std::string_view::npos);
}

// A line of the usage that fails is where the answer ends, even when the
// output would take the lines after it: what a pipe received is the usage's
// beginning, with no gap in it.
TEST(ProcessRun, UsageEndsAtTheFirstLineThatFails) {
  const std::size_t count = fetcher::usage_lines().size();
  for (std::size_t failing = 1; failing <= count; ++failing) {
    SCOPED_TRACE("line " + std::to_string(failing) + " of " + std::to_string(count) + " fails");
    ProgramRun r("forecast --help");
    r.screen.failing_lines[fakes::FakeProcess::output_handle] = {failing};
    EXPECT_EQ(r.run(), fetcher::answer_not_written_exit_code);
    std::vector<std::string> expected;
    for (std::size_t line = 0; line + 1 < failing; ++line) {
      expected.emplace_back(fetcher::usage_lines()[line]);
    }
    EXPECT_EQ(r.screen.lines[fakes::FakeProcess::output_handle], expected);
    EXPECT_EQ(r.screen.line_attempts[fakes::FakeProcess::output_handle], failing)
        << "lines tried after the failed one";
    EXPECT_EQ(r.screen.lines[fakes::FakeProcess::error_handle],
              std::vector<std::string>{std::string(fetcher::answer_not_written_line())});
  }
}

TEST(ProcessRun, UsageNamesTheSynopsisTheFileAndTheManual) {
  std::string usage;
  for (const std::string_view line : fetcher::usage_lines()) usage += std::string(line) + "\n";
  EXPECT_NE(usage.find("forecast [ZIP]"), std::string::npos) << usage;
  EXPECT_NE(usage.find("ZIP.html in the current folder"), std::string::npos) << usage;
  EXPECT_NE(usage.find("man forecast"), std::string::npos) << usage;
  EXPECT_NE(usage.find("--version"), std::string::npos) << usage;
  EXPECT_EQ(fetcher::version_line().substr(0, 9), "forecast ");
}

TEST(ProcessRun, TailThatOnlyResemblesARequestIsAZipCode) {
  for (const char* tail : {"--help ", "--HELP", "-h", "--help --version"}) {
    ProgramRun r(std::string("forecast ") + tail);
    r.sockets.peer = {fakes::PeerEvent::data("page"), fakes::PeerEvent::close()};
    EXPECT_EQ(r.run(), 0) << tail;
    EXPECT_EQ(r.files.files.count(std::string(tail) + ".html"), 1u) << tail;
    EXPECT_TRUE(r.screen.lines.empty()) << tail;
  }
}

}  // namespace
