// Every allocation of the POSIX backend's terminal and file calls made to
// fail in turn: a call may fail, or do less, but it never throws at its
// caller, as no system call does. The console layer ignores a failed screen
// call, a failed key wait ends the line, and a file that cannot be opened
// for want of memory says so (Windows error 8, which becomes code 7).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "integration/temp_dir.h"
#include "integration/terminal_pty.h"
#include "platform/files.h"
#include "platform/posix/posix_files.h"
#include "platform/posix/posix_keys.h"
#include "platform/posix/posix_screen.h"
#include "platform/posix/posix_terminal.h"
#include "support/bounded_wait.h"
#include "sweep/failing_allocator.h"

namespace {

namespace fs = std::filesystem;
using platform::Cell;
using platform::Handle;

struct Outcome {
  bool escaped = false;
  std::string what;
  const char* step = "";  // the call under way
  std::size_t allocations = 0;
  bool file_opened = false;
  std::uint32_t file_error = 0;
};

// The calls of a prompt and a saved file: text written, a scroll, a move,
// the cursor hidden, the bell, keys read, and the file created under a name
// outside ASCII.
Outcome run_once(const fs::path& folder, std::size_t fail_at, bool persistent) {
  Outcome outcome;
  terminal_test::PseudoTerminal pty(80, 24);
  platform::posix::PosixTerminal terminal(pty.slave_path().c_str(), platform::vt::Charset::utf8);
  platform::posix::PosixScreen screen(terminal);
  platform::posix::PosixKeys keys(terminal);
  platform::posix::PosixFiles files;
  const Handle input = keys.open_console_input();
  const Handle out = pty.slave();
  if (input == platform::invalid_handle || !terminal.prepare_for_keys()) {
    outcome.escaped = true;
    outcome.what = "no terminal to sweep";
    return outcome;
  }
  pty.type("ab\x1b[A\xc3\xa9\r");
  if (!pty.wait_input_ready()) {
    outcome.escaped = true;
    outcome.what = "the typed keys never reached the terminal's input";
    return outcome;
  }
  const std::string name = (folder / "\x82.html").string();
  const std::vector<Cell> row(60, Cell{0xB0, 0x1F});

  // Made before the allocations are counted: the calls below wait on the
  // terminal only for keys that are already there.
  const bounded::Watchdog watchdog("the backend's calls on a pseudo-terminal, allocation " +
                                   std::to_string(fail_at) + " failing");
  sweep::arm(fail_at, persistent);
  try {
    platform::ScreenInfo info;
    outcome.step = "get_screen_info";
    screen.get_screen_info(out, info);
    outcome.step = "write_cells";
    screen.write_cells(out, row.data(), static_cast<int>(row.size()), {0, 4});
    outcome.step = "scroll_up";
    screen.scroll_up(out, 80, 24, Cell{' ', 0x07});
    outcome.step = "set_cursor_position";
    screen.set_cursor_position(out, {3, 3});
    outcome.step = "set_cursor_shape";
    screen.set_cursor_shape(out, platform::CursorShape{25, false});
    outcome.step = "alert_sound";
    screen.alert_sound();
    outcome.step = "keys";
    platform::InputEvent event;
    for (int taken = 0; taken < 20 && keys.peek_event(input, event); ++taken) {
      if (!keys.wait_event(input)) break;
      keys.take_event(input);
    }
    outcome.step = "create_output_file";
    files.set_last_error(0);
    const Handle file = files.create_output_file(name.c_str());
    outcome.file_opened = file != platform::invalid_handle;
    outcome.file_error = files.last_error();
    if (outcome.file_opened) files.close(file);
  } catch (const std::exception& error) {
    outcome.escaped = true;
    outcome.what = error.what();
  } catch (...) {
    outcome.escaped = true;
    outcome.what = "something not an exception";
  }
  outcome.allocations = sweep::allocations();
  sweep::disarm();
  std::error_code ignored;
  fs::remove(name, ignored);
  fs::remove(folder / "\xc3\xa9.html", ignored);
  return outcome;
}

class PosixBackendSweep : public testing::TestWithParam<bool> {
 protected:
  const test_support::TempDir folder_;
};

TEST_P(PosixBackendSweep, NoCallThrowsWhenMemoryRunsOut) {
  ASSERT_FALSE(folder_.path().empty());
  const bool persistent = GetParam();
  const Outcome clean = run_once(folder_.path(), 0, persistent);
  ASSERT_FALSE(clean.escaped) << clean.what;
  ASSERT_TRUE(clean.file_opened);
  ASSERT_GT(clean.allocations, 0u);
  for (std::size_t fail_at = 1; fail_at <= clean.allocations; ++fail_at) {
    const Outcome outcome = run_once(folder_.path(), fail_at, persistent);
    EXPECT_FALSE(outcome.escaped) << "allocation " << fail_at << " in " << outcome.step << ": "
                                  << outcome.what;
    if (!outcome.file_opened) {
      EXPECT_EQ(outcome.file_error, platform::file_error::not_enough_memory)
          << "allocation " << fail_at << " in " << outcome.step;
    }
  }
}

// With no memory left at all once the backend is made (at start-up), a key
// that was typed is still kept and a row still reaches the terminal whole:
// neither may need memory of its own.
class NoMemoryLeft : public testing::Test {
 protected:
  void TearDown() override { sweep::disarm(); }

  terminal_test::PseudoTerminal pty_{80, 24};
  platform::posix::PosixTerminal terminal_{pty_.slave_path().c_str(), platform::vt::Charset::utf8};
  platform::posix::PosixScreen screen_{terminal_};
  platform::posix::PosixKeys keys_{terminal_};
};

TEST_F(NoMemoryLeft, EveryTypedKeyIsKept) {
  const Handle input = keys_.open_console_input();
  ASSERT_NE(input, platform::invalid_handle);
  ASSERT_TRUE(terminal_.prepare_for_keys());
  pty_.type("12345\r");
  ASSERT_TRUE(pty_.wait_input_ready());
  const bounded::Watchdog watchdog("the typed keys, read without memory");
  sweep::arm(1, true);
  std::string typed;
  platform::InputEvent event;
  while (typed.find('\r') == std::string::npos && keys_.wait_event(input) &&
         keys_.peek_event(input, event)) {
    keys_.take_event(input);
    if (event.key_down && event.character != 0) typed += static_cast<char>(event.character);
  }
  const platform::InputFailure failure = keys_.input_failure(input);
  sweep::disarm();
  EXPECT_EQ(typed, "12345\r");
  EXPECT_EQ(failure, platform::InputFailure::none);
}

TEST_F(NoMemoryLeft, EveryRowReachesTheTerminalWhole) {
  const Handle out = pty_.slave();
  platform::ScreenInfo info;
  ASSERT_TRUE(screen_.get_screen_info(out, info));
  pty_.sent();
  const std::string text = "Completed.  End run.";
  std::vector<Cell> row;
  for (const char c : text) row.push_back(Cell{static_cast<std::uint8_t>(c), 0x07});
  sweep::arm(1, true);
  const bool written =
      screen_.write_cells(out, row.data(), static_cast<int>(row.size()), {0, info.height - 1});
  const bool moved = screen_.set_cursor_position(out, {0, info.height - 2});
  sweep::disarm();
  EXPECT_TRUE(written);
  EXPECT_TRUE(moved);
  EXPECT_NE(pty_.sent().find(text), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Failures, PosixBackendSweep, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "FromThenOn" : "Single");
                         });

}  // namespace
