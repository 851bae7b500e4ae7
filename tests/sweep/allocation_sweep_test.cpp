// Every allocation of a whole run made to fail in turn, in the spirit of
// SQLite's malloc tests: a run against the fake platform for N = 1, 2, ...
// until a run makes fewer than N allocations. Each run must end by itself
// as the program is built to end, never through an escaping exception:
// start-up failures with 255 and nothing shown, later ones with the code of
// the first error (7) in the closing error row; never with 0 unless the
// whole answer was saved, as in a run without a failure. A file that is
// written holds a prefix of the answer and CR LF; one that the open made and
// then gave up on stays empty.

#include <gtest/gtest.h>

#include <cstddef>
#include <exception>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "fakes/byte_pattern.h"
#include "fakes/fake_files.h"
#include "fakes/fake_keys.h"
#include "fakes/fake_process.h"
#include "fakes/fake_screen.h"
#include "fakes/fake_sockets.h"
#include "fetcher/forecast_host.h"
#include "fetcher/process_run.h"
#include "sweep/failing_allocator.h"
#include "sweep/paused_platform.h"

namespace {

using fakes::byte_pattern;

struct Scenario {
  const char* what;
  const char* command_line;
  const char* typed;  // the line typed at the prompt, then Enter; null for none
  const char* file_name;
  std::vector<std::string> pieces;  // the answer, as the peer delivers it
  std::map<std::string, std::string> environment;
};

std::vector<Scenario> scenarios() {
  return {
      {"ZIP code on the command line, 5000-byte answer",
       "forecast 12345",
       nullptr,
       "12345.html",
       {byte_pattern(5000, 1)},
       {}},
      // A line and a field too long to be kept inside a string object.
      {"ZIP code typed at the prompt",
       "forecast",
       "  12345678901234567890  ,678",
       "12345678901234567890.html",
       {byte_pattern(5000, 2)},
       {}},
      // Uneven pieces make chunks that join two receives, and an answer
      // beyond 64 KB makes the answer grow.
      {"answer of 85,000 bytes in uneven pieces",
       "forecast 12345",
       nullptr,
       "12345.html",
       {byte_pattern(5000, 3), byte_pattern(5000, 4), byte_pattern(5000, 5),
        byte_pattern(70000, 6)},
       {}},
      // The route and the credentials' header line are made too.
      {"through a proxy that wants credentials",
       "forecast 12345",
       nullptr,
       "12345.html",
       {byte_pattern(5000, 7)},
       {{"http_proxy", "http://forecast-user:p%40ssw%3Ard@proxy.test:3128/"},
        {"no_proxy", "localhost,.example.org"}}},
  };
}

// How one run ended.
struct Ending {
  bool ended = false;   // through the process's exit
  std::string escaped;  // what escaped instead, if anything
  int code = -1;
  std::vector<std::string> rows;
  int beeps = 0;
  int screen_writes = 0;
  int socket_startups = 0;
  bool has_file = false;
  std::string file;
  std::size_t open_files = 0;
  std::size_t allocations = 0;
  bool injected = false;
};

Ending run_once(const Scenario& scenario, std::size_t fail_at, bool persistent) {
  const std::string host(fetcher::forecast_host());
  fakes::FakeScreen screen{80, 50};
  fakes::FakeKeys keys;
  fakes::FakeSockets sockets;
  fakes::FakeFiles files;
  fakes::FakeProcess process{scenario.command_line};
  sockets.services["http"] = 0x5000;
  sockets.hosts[host] = 0x0100007F;
  sockets.hosts["proxy.test"] = 0x0200007F;
  process.environment = scenario.environment;
  for (const std::string& piece : scenario.pieces) {
    sockets.peer.push_back(fakes::PeerEvent::data(piece));
  }
  sockets.peer.push_back(fakes::PeerEvent::close());
  if (scenario.typed != nullptr) {
    keys.type(scenario.typed);
    keys.press(13, 0x1C);
  }
  sweep::PausedScreen paused_screen(screen);
  sweep::PausedKeys paused_keys(keys);
  sweep::PausedSockets paused_sockets(sockets);
  sweep::PausedFiles paused_files(files);
  sweep::PausedProcess paused_process(process);
  platform::Platform platform{paused_screen, paused_keys, paused_sockets, paused_files,
                              paused_process};

  Ending ending;
  sweep::arm(fail_at, persistent);
  try {
    fetcher::run_process(platform);
  } catch (const fakes::ProcessExit& exit) {
    ending.ended = true;
    ending.code = exit.code;
  } catch (const std::exception& escaped) {
    ending.escaped = escaped.what();
  } catch (...) {
    ending.escaped = "an exception of unknown type";
  }
  sweep::disarm();
  ending.allocations = sweep::allocations();
  ending.injected = sweep::failure_injected();

  for (int y = 0; y < screen.height(); ++y) ending.rows.push_back(screen.row_text(y));
  ending.beeps = screen.beeps;
  ending.screen_writes = screen.writes;
  ending.socket_startups = sockets.startups;
  const auto file = files.files.find(scenario.file_name);
  ending.has_file = file != files.files.end();
  if (ending.has_file) ending.file = file->second.bytes;
  ending.open_files = files.open_handles();
  return ending;
}

// The last row that shows anything.
std::string last_row(const Ending& ending) {
  for (auto row = ending.rows.rbegin(); row != ending.rows.rend(); ++row) {
    if (!row->empty()) return *row;
  }
  return {};
}

// Checks that the run ended as designed; `answer` is what the peer sent.
void expect_designed_ending(const Ending& ending, const std::string& answer) {
  ASSERT_TRUE(ending.ended) << "escaped: " << ending.escaped;
  EXPECT_EQ(ending.open_files, 0u);
  if (ending.has_file && ending.file.empty()) {
    // The open ran out of memory for the name that the channel keeps, after
    // the file was made: the file stays as the open left it, empty.
    EXPECT_EQ(ending.code, 7);
  } else if (ending.has_file) {
    const std::string& file = ending.file;
    ASSERT_GE(file.size(), 2u);
    EXPECT_EQ(file.substr(file.size() - 2), "\r\n");
    EXPECT_EQ(file.substr(0, file.size() - 2), answer.substr(0, file.size() - 2))
        << "the file is no prefix of the answer";
  }
  switch (ending.code) {
    case 255:
      // Start-up: nothing shown, nothing done.
      EXPECT_EQ(ending.screen_writes, 0);
      EXPECT_EQ(ending.socket_startups, 0);
      EXPECT_FALSE(ending.has_file);
      break;
    case 7:
      // Also for a run that could not even make its request: its last row
      // comes right after "Connecting...".
      EXPECT_EQ(last_row(ending), "Error 7: Out of memory.  End run.");
      EXPECT_EQ(ending.beeps, 1);
      break;
    case 0:
      // A failure that the program got round: the whole run. A typed line
      // that lost to memory is not Enter alone, which would end with 0 and
      // nothing saved.
      EXPECT_TRUE(ending.has_file) << "0 without the forecast saved";
      EXPECT_EQ(ending.file, answer + "\r\n");
      EXPECT_EQ(last_row(ending), "Completed.  End run.");
      break;
    default:
      ADD_FAILURE() << "exit code " << ending.code;
  }
}

void sweep_scenario(const Scenario& scenario, bool persistent) {
  std::string answer;
  for (const std::string& piece : scenario.pieces) answer += piece;

  const Ending clean = run_once(scenario, 0, persistent);
  ASSERT_TRUE(clean.ended) << clean.escaped;
  ASSERT_EQ(clean.code, 0);
  ASSERT_EQ(clean.file, answer + "\r\n");
  ASSERT_GT(clean.allocations, 0u);

  std::map<int, int> codes;
  for (std::size_t fail_at = 1; fail_at <= clean.allocations; ++fail_at) {
    SCOPED_TRACE("allocation " + std::to_string(fail_at) + " of " +
                 std::to_string(clean.allocations) + (persistent ? " and all after it" : ""));
    const Ending ending = run_once(scenario, fail_at, persistent);
    EXPECT_TRUE(ending.injected);
    expect_designed_ending(ending, answer);
    if (::testing::Test::HasFatalFailure()) return;
    ++codes[ending.code];
  }
  std::cout << scenario.what << ": " << clean.allocations << " allocations"
            << (persistent ? ", each with all after it," : "") << " failed in turn; exit codes:";
  for (const auto& [code, count] : codes) std::cout << " " << code << " x" << count;
  std::cout << "\n";
}

TEST(AllocationSweep, EachSingleFailureEndsAsDesigned) {
  for (const Scenario& scenario : scenarios()) {
    SCOPED_TRACE(scenario.what);
    sweep_scenario(scenario, false);
  }
}

TEST(AllocationSweep, RunningOutForGoodEndsAsDesigned) {
  for (const Scenario& scenario : scenarios()) {
    SCOPED_TRACE(scenario.what);
    sweep_scenario(scenario, true);
  }
}

}  // namespace
