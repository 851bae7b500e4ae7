#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/posix_keys.h"
#include "platform/posix/posix_screen.h"
#include "platform/posix/posix_terminal.h"
#include "platform/posix/terminal_restore.h"
#include "platform/vt/code_page.h"
#include "terminal_model.h"
#include "terminal_pty.h"

// Every write call of this test program passes here (it is linked with
// --wrap=write), so that a test can count the calls that reach one terminal
// whatever else the process writes: a sanitized build writes to pipes of its
// own while it checks pointers.
namespace {
std::atomic<dev_t> counted_terminal{0};
std::atomic<std::uint64_t> counted_writes{0};
}  // namespace

extern "C" ssize_t __real_write(int fd, const void* bytes, size_t count);
extern "C" ssize_t __wrap_write(int fd, const void* bytes, size_t count) {
  const dev_t terminal = counted_terminal.load();
  struct stat status {};
  if (terminal != 0 && ::fstat(fd, &status) == 0 && S_ISCHR(status.st_mode) &&
      status.st_rdev == terminal) {
    ++counted_writes;
  }
  return __real_write(fd, bytes, count);
}

namespace {

using platform::Cell;
using platform::Coord;
using platform::CursorShape;
using platform::Handle;
using platform::ScreenInfo;
using platform::posix::PosixKeys;
using platform::posix::PosixScreen;
using platform::posix::PosixTerminal;
using terminal_test::PseudoTerminal;
using terminal_test::TerminalModel;

constexpr int width = 80;
constexpr int height = 24;

// The ANSI colour number of each PC colour, written out rather than derived:
// blue 1, green 2 and red 4 on the PC are red 1, green 2 and blue 4 in ANSI.
constexpr std::array<int, 16> ansi_of_pc = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};

// The colours a cell of `attribute` shows in, as the model numbers them. The
// PC's ordinary light grey on black is the terminal's own colours (-1), so a
// light theme shows ordinary text as it shows its own.
int expected_foreground(std::uint16_t attribute) {
  return attribute == 0x07 ? -1 : ansi_of_pc[attribute & 0x0F];
}
int expected_background(std::uint16_t attribute) {
  return attribute == 0x07 ? -1 : ansi_of_pc[(attribute >> 4) & 0x0F];
}

std::string cursor_reply(int row, int column) {
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "R";
}

class TerminalScreenTest : public testing::Test {
 protected:
  // Takes the input for keys, as the prompt does, answers the cursor query
  // that the first call sends and brings the model to the same state.
  void start_at(int row, int column, const std::string& before = {},
                const std::string& after = {}) {
    ASSERT_TRUE(terminal.take_keys());
    pty.type(before + cursor_reply(row, column) + after);
    ASSERT_TRUE(pty.wait_input_ready());
    ScreenInfo info;
    ASSERT_TRUE(screen.get_screen_info(out, info));
    check_output();
    model.place_cursor(info.cursor.x, info.cursor.y);
  }

  // Feeds what the backend sent into the model, which rejects anything that
  // is not a known sequence or a glyph.
  void check_output() {
    const std::string sent = pty.sent();
    EXPECT_TRUE(model.apply(sent)) << model.error();
  }

  void write_text(Coord at, std::string_view text, std::uint16_t attribute = 7) {
    std::vector<Cell> cells;
    for (const char c : text) cells.push_back(Cell{static_cast<std::uint8_t>(c), attribute});
    ASSERT_TRUE(screen.write_cells(out, cells.data(), static_cast<int>(cells.size()), at));
    check_output();
  }

  void expect_cursor(int x, int y) {
    ScreenInfo info;
    ASSERT_TRUE(screen.get_screen_info(out, info));
    EXPECT_EQ(info.cursor.x, x);
    EXPECT_EQ(info.cursor.y, y);
    // The terminal's own cursor was put back where the layer keeps it.
    EXPECT_EQ(model.cursor_x(), x);
    EXPECT_EQ(model.cursor_y(), y);
  }

  PseudoTerminal pty{width, height};
  PosixTerminal terminal{pty.slave_path()};
  PosixScreen screen{terminal};
  Handle out = pty.slave();
  TerminalModel model{width, height};
};

struct ReportCase {
  const char* name;
  int row;
  int column;
  Coord expected;
};

std::ostream& operator<<(std::ostream& out, const ReportCase& c) {
  return out << c.name;
}

class TerminalScreenReportTest : public TerminalScreenTest,
                                 public testing::WithParamInterface<ReportCase> {};

TEST_P(TerminalScreenReportTest, TakesTheCursorFromTheReportClamped) {
  const ReportCase& c = GetParam();
  start_at(c.row, c.column);
  EXPECT_EQ(model.cursor_queries(), 1);
  EXPECT_TRUE(model.auto_wrap()) << "auto-wrap is the user's";
  ScreenInfo info;
  ASSERT_TRUE(screen.get_screen_info(out, info));
  EXPECT_EQ(info.width, width);
  EXPECT_EQ(info.height, height);
  EXPECT_EQ(info.cursor.x, c.expected.x);
  EXPECT_EQ(info.cursor.y, c.expected.y);
  // The terminal is asked once only; from then on the cursor is kept here.
  check_output();
  EXPECT_EQ(model.cursor_queries(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Reports, TerminalScreenReportTest,
    testing::Values(ReportCase{"Inside", 5, 10, {9, 4}}, ReportCase{"TopLeft", 1, 1, {0, 0}},
                    ReportCase{"BottomRight", 24, 80, {79, 23}},
                    ReportCase{"PendingWrapColumn", 24, 81, {79, 23}},
                    ReportCase{"FarOutside", 99, 999, {79, 23}}, ReportCase{"Zero", 0, 0, {0, 0}}),
    [](const testing::TestParamInfo<ReportCase>& info) { return std::string(info.param.name); });

// Where `start_screen` puts the cursor when it cannot learn where it is: the
// start of the bottom row, so that the rows scroll up from there.
void expect_start_on_the_bottom_row(PosixScreen& start_screen, Handle out) {
  ScreenInfo info;
  ASSERT_TRUE(start_screen.get_screen_info(out, info));
  EXPECT_EQ(info.cursor.x, 0);
  EXPECT_EQ(info.cursor.y, height - 1);
}

TEST_F(TerminalScreenTest, WithoutAReportTheCursorStartsOnTheBottomRow) {
  ASSERT_GE(terminal.open_input(), 0);
  expect_start_on_the_bottom_row(screen, out);
  check_output();
  EXPECT_EQ(model.cursor_queries(), 1);
}

TEST_F(TerminalScreenTest, WithoutConsoleInputTheCursorStartsOnTheBottomRow) {
  PosixTerminal no_input("/nonexistent/terminal");
  PosixScreen lone_screen(no_input);
  expect_start_on_the_bottom_row(lone_screen, out);
  check_output();
  // No answer could be read, so none was asked for.
  EXPECT_EQ(model.cursor_queries(), 0);
  EXPECT_TRUE(model.auto_wrap());
}

TEST_F(TerminalScreenTest, KeysTypedAroundTheReportReachTheKeys) {
  start_at(3, 4, "ab", "c\x1b[A");
  expect_cursor(3, 2);
  PosixKeys keys(terminal);
  const Handle input = terminal.input_fd();
  std::vector<std::uint8_t> characters;
  std::vector<std::uint8_t> scan_codes;
  while (characters.size() < 4) {
    ASSERT_TRUE(keys.wait_event(input));
    platform::InputEvent event;
    ASSERT_TRUE(keys.peek_event(input, event));
    keys.take_event(input);
    if (!event.key_down) continue;
    characters.push_back(event.character);
    scan_codes.push_back(event.scan_code);
  }
  EXPECT_EQ(characters, (std::vector<std::uint8_t>{'a', 'b', 'c', 0}));
  EXPECT_EQ(scan_codes.back(), 0x48);
}

TEST_F(TerminalScreenTest, EveryByteShowsAsAGlyphWithItsColours) {
  start_at(1, 1);
  for (int byte = 0; byte < 256; ++byte) {
    const Coord at{byte % 64, 1 + byte / 64};
    const auto attribute = static_cast<std::uint16_t>(byte);
    const Cell cell{static_cast<std::uint8_t>(byte), attribute};
    ASSERT_TRUE(screen.write_cells(out, &cell, 1, at));
    const std::string sent = pty.sent();
    ASSERT_TRUE(model.apply(sent)) << "byte " << byte << ": " << model.error();
    const terminal_test::ModelCell& shown = model.cell(at.x, at.y);
    EXPECT_EQ(shown.glyph, platform::vt::glyph_of(cell.character)) << "byte " << byte;
    if (byte >= 0x20 && byte < 0x7F) {
      EXPECT_EQ(shown.glyph, char32_t(byte));
    }
    EXPECT_EQ(shown.foreground, expected_foreground(attribute)) << "attribute " << byte;
    EXPECT_EQ(shown.background, expected_background(attribute)) << "attribute " << byte;
    // The terminal's colours and the kept cursor are back after each write.
    EXPECT_TRUE(model.default_colours()) << "byte " << byte;
    EXPECT_EQ(model.cursor_x(), 0);
    EXPECT_EQ(model.cursor_y(), 0);
  }
  EXPECT_EQ(model.bells(), 0);
}

TEST_F(TerminalScreenTest, EachCellOfARunKeepsItsOwnAttribute) {
  start_at(1, 1);
  std::vector<Cell> cells;
  for (int i = 0; i < 32; ++i) {
    // Glyphs outside ASCII too, so repositioning within the run is covered.
    cells.push_back(Cell{static_cast<std::uint8_t>(i % 2 == 0 ? 'A' + i : 0xB0 + i % 16),
                         static_cast<std::uint16_t>((i * 7) & 0xFF)});
  }
  ASSERT_TRUE(screen.write_cells(out, cells.data(), static_cast<int>(cells.size()), {20, 7}));
  check_output();
  for (int i = 0; i < 32; ++i) {
    const terminal_test::ModelCell& shown = model.cell(20 + i, 7);
    EXPECT_EQ(shown.glyph, platform::vt::glyph_of(cells[i].character)) << i;
    EXPECT_EQ(shown.foreground, expected_foreground(cells[i].attribute)) << i;
    EXPECT_EQ(shown.background, expected_background(cells[i].attribute)) << i;
  }
  expect_cursor(0, 0);
}

TEST_F(TerminalScreenTest, LastColumnNeitherWrapsNorScrolls) {
  start_at(24, 1);
  write_text({0, 22}, "above");
  write_text({width - 1, height - 1}, "X");
  EXPECT_EQ(model.cell(width - 1, height - 1).glyph, U'X');
  EXPECT_EQ(model.row_text(22).substr(0, 5), U"above") << "the screen scrolled";
  EXPECT_TRUE(model.auto_wrap());
  expect_cursor(0, height - 1);
}

TEST_F(TerminalScreenTest, CellsBeyondTheRowAreNotWritten) {
  start_at(1, 1);
  write_text({70, 5}, "ABCDEFGHIJKLMNOPQRST");
  EXPECT_EQ(model.row_text(5).substr(70), U"ABCDEFGHIJ");
  EXPECT_EQ(model.row_text(6), std::u32string(width, U' '));
}

TEST_F(TerminalScreenTest, ScrollMovesRowsUpAndPaintsTheBottomRow) {
  start_at(24, 1);
  for (int y = 0; y < height; ++y) write_text({0, y}, "row " + std::to_string(y), 0x07);
  ASSERT_TRUE(screen.scroll_up(out, width, height, Cell{0xB1, 0x1E}));
  check_output();
  for (int y = 0; y + 1 < height; ++y) {
    std::u32string expected;
    for (const char c : "row " + std::to_string(y + 1)) expected += char32_t(c);
    EXPECT_EQ(model.row_text(y).substr(0, expected.size()), expected) << "row " << y;
  }
  for (int x = 0; x < width; ++x) {
    const terminal_test::ModelCell& cell = model.cell(x, height - 1);
    EXPECT_EQ(cell.glyph, U'\u2592') << "column " << x;
    EXPECT_EQ(cell.foreground, 11) << "column " << x;
    EXPECT_EQ(cell.background, 4) << "column " << x;
  }
  EXPECT_TRUE(model.default_colours());
  expect_cursor(0, height - 1);
}

TEST_F(TerminalScreenTest, ScrollPaintsBlanksInTheirAttribute) {
  start_at(24, 1);
  write_text({0, height - 1}, "bottom");
  // Ordinary text scrolls in the terminal's own colours, any other attribute
  // in its own.
  for (const std::uint16_t attribute : {std::uint16_t{0x17}, std::uint16_t{0x07}}) {
    ASSERT_TRUE(screen.scroll_up(out, width, height, Cell{' ', attribute}));
    check_output();
    for (int x = 0; x < width; ++x) {
      EXPECT_EQ(model.cell(x, height - 1).glyph, U' ');
      EXPECT_EQ(model.cell(x, height - 1).foreground, expected_foreground(attribute)) << x;
      EXPECT_EQ(model.cell(x, height - 1).background, expected_background(attribute)) << x;
    }
  }
  EXPECT_EQ(model.row_text(height - 3).substr(0, 6), U"bottom");
}

TEST_F(TerminalScreenTest, EveryOperationIsOneWrite) {
  start_at(10, 10);
  const std::vector<Cell> row(width, Cell{0xDB, 0x4F});
  const std::vector<std::pair<const char*, std::function<bool()>>> operations = {
      {"write_cells",
       [&] {
         return screen.write_cells(out, row.data(), width, {0, 3});
       }},
      {"scroll_up",
       [&] {
         return screen.scroll_up(out, width, height, Cell{' ', 7});
       }},
      {"set_cursor_position",
       [&] {
         return screen.set_cursor_position(out, {5, 6});
       }},
      {"set_cursor_shape",
       [&] {
         return screen.set_cursor_shape(out, CursorShape{25, false});
       }},
      {"alert_sound", [&] { return (screen.alert_sound(), true); }},
  };
  struct stat slave {};
  ASSERT_EQ(::stat(pty.slave_path().c_str(), &slave), 0);
  counted_terminal = slave.st_rdev;
  for (const auto& [name, operation] : operations) {
    const std::uint64_t before = counted_writes;
    EXPECT_TRUE(operation()) << name;
    EXPECT_EQ(counted_writes - before, 1u) << name;
    check_output();
  }
  counted_terminal = 0;
}

struct PositionCase {
  Coord position;
  bool accepted;
};

TEST_F(TerminalScreenTest, SetCursorPositionInsideTheScreenOnly) {
  start_at(2, 2);
  const PositionCase cases[] = {
      {{0, 0}, true},   {{79, 23}, true}, {{40, 12}, true}, {{80, 0}, false},
      {{0, 24}, false}, {{-1, 0}, false}, {{0, -1}, false}, {{12, 3}, true},
  };
  Coord kept{1, 1};
  for (const PositionCase& c : cases) {
    EXPECT_EQ(screen.set_cursor_position(out, c.position), c.accepted)
        << c.position.x << "," << c.position.y;
    if (c.accepted) kept = c.position;
    check_output();
    expect_cursor(kept.x, kept.y);
  }
}

TEST_F(TerminalScreenTest, CursorShapeIsKeptAndShown) {
  start_at(1, 1);
  CursorShape shape;
  ASSERT_TRUE(screen.get_cursor_shape(out, shape));
  EXPECT_EQ(shape.size, 25u);
  EXPECT_TRUE(shape.visible);

  ASSERT_TRUE(screen.set_cursor_shape(out, CursorShape{50, false}));
  check_output();
  EXPECT_FALSE(model.cursor_visible());
  ASSERT_TRUE(screen.get_cursor_shape(out, shape));
  EXPECT_EQ(shape.size, 50u);
  EXPECT_FALSE(shape.visible);

  EXPECT_FALSE(screen.set_cursor_shape(out, CursorShape{0, true}));
  EXPECT_FALSE(screen.set_cursor_shape(out, CursorShape{101, true}));
  check_output();
  EXPECT_FALSE(model.cursor_visible());

  ASSERT_TRUE(screen.set_cursor_shape(out, CursorShape{10, true}));
  check_output();
  EXPECT_TRUE(model.cursor_visible());
}

TEST_F(TerminalScreenTest, AlertSoundRingsTheBell) {
  start_at(1, 1);
  screen.alert_sound();
  check_output();
  EXPECT_EQ(model.bells(), 1);
}

TEST_F(TerminalScreenTest, AsksInRawModeOnlyWhileWaitingForTheAnswer) {
  // No keys are read (the ZIP code came with the command): the terminal is
  // the shell's but for the moment of the question.
  const termios before = pty.settings();
  ASSERT_GE(terminal.open_input(), 0);
  termios asked{};
  std::thread answer([&] {
    pty.read_until("\x1b[6n");
    asked = pty.settings();
    pty.type(cursor_reply(3, 9));
  });
  ScreenInfo info;
  const bool got = screen.get_screen_info(out, info);
  answer.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(info.cursor.x, 8);
  EXPECT_EQ(info.cursor.y, 2);
  EXPECT_EQ(asked.c_lflag & (ICANON | ECHO), 0u) << "the answer would be echoed";
  EXPECT_TRUE(terminal_test::same_settings(pty.settings(), before));
}

TEST_F(TerminalScreenTest, AfterAChangeTheCursorIsAskedAgainKeepingTypedKeys) {
  start_at(5, 1);
  write_text({0, 4}, "abc");
  const int asked = model.cursor_queries();
  ScreenInfo info;
  ASSERT_TRUE(screen.get_screen_info(out, info));
  check_output();
  EXPECT_EQ(model.cursor_queries(), asked) << "asked again without a change";

  // The window is resized: the terminal may have moved the contents.
  pty.resize(60, 20);
  ASSERT_EQ(::raise(SIGWINCH), 0);
  pty.type("x" + cursor_reply(7, 4));
  ASSERT_TRUE(pty.wait_input_ready());
  ASSERT_TRUE(screen.get_screen_info(out, info));
  EXPECT_EQ(info.cursor.x, 3);
  EXPECT_EQ(info.cursor.y, 6);
  TerminalModel resized(60, 20);
  ASSERT_TRUE(resized.apply(pty.sent())) << resized.error();
  EXPECT_EQ(resized.cursor_queries(), 1);
  EXPECT_TRUE(resized.auto_wrap());

  // The key typed ahead of the answer is still the line input's.
  PosixKeys keys(terminal);
  platform::InputEvent event;
  ASSERT_TRUE(keys.wait_event(terminal.input_fd()));
  ASSERT_TRUE(keys.peek_event(terminal.input_fd(), event));
  EXPECT_EQ(event.character, 'x');
}

TEST_F(TerminalScreenTest, AlertSoundBeforeAnyOutputGoesToTheConsoleInput) {
  ASSERT_GE(terminal.open_input(), 0);
  screen.alert_sound();
  check_output();
  EXPECT_EQ(model.bells(), 1);
}

TEST_F(TerminalScreenTest, ShrunkWindowKeepsTheCursorInside) {
  start_at(24, 80);
  pty.resize(40, 10);
  ScreenInfo info;
  ASSERT_TRUE(screen.get_screen_info(out, info));
  EXPECT_EQ(info.width, 40);
  EXPECT_EQ(info.height, 10);
  EXPECT_EQ(info.cursor.x, 39);
  EXPECT_EQ(info.cursor.y, 9);
}

TEST_F(TerminalScreenTest, TerminalSettingsAreResetOnceWhenItGoes) {
  {
    PosixTerminal scoped(pty.slave_path());
    PosixScreen scoped_screen(scoped);
    ASSERT_TRUE(scoped.take_keys());
    pty.type(cursor_reply(1, 1));
    ASSERT_TRUE(pty.wait_input_ready());
    ASSERT_TRUE(scoped_screen.set_cursor_shape(out, CursorShape{25, false}));
    const Cell cell{'x', 0x1F};
    ASSERT_TRUE(scoped_screen.write_cells(out, &cell, 1, {3, 3}));
    check_output();
    EXPECT_TRUE(model.auto_wrap());
    EXPECT_FALSE(model.cursor_visible());
  }
  check_output();
  EXPECT_TRUE(model.auto_wrap());
  EXPECT_TRUE(model.cursor_visible());
  EXPECT_TRUE(model.default_colours());
  // The exit path has nothing left to reset.
  platform::posix::terminal_restore::restore_now();
  EXPECT_EQ(pty.sent(), "");
}

TEST_F(TerminalScreenTest, GlyphOutsideAsciiInTheLastColumnHoldsAutoWrapOffInItsWriteOnly) {
  start_at(1, 1);
  // Drawn two cells wide, the glyph would wrap; auto-wrap is off for it alone.
  const Cell shade{0xB0, 7};
  ASSERT_TRUE(screen.write_cells(out, &shade, 1, {width - 1, 5}));
  std::string sent = pty.sent();
  EXPECT_NE(sent.find("\x1b[?7l"), std::string::npos);
  ASSERT_TRUE(model.apply(sent)) << model.error();
  EXPECT_EQ(model.cell(width - 1, 5).glyph, U'\u2591');
  EXPECT_TRUE(model.auto_wrap()) << "auto-wrap is the user's after the write";
  // An ASCII glyph there, and one outside ASCII elsewhere, leave it alone.
  const Cell cells[] = {{'x', 7}, {0xB0, 7}};
  ASSERT_TRUE(screen.write_cells(out, &cells[0], 1, {width - 1, 6}));
  ASSERT_TRUE(screen.write_cells(out, &cells[1], 1, {width - 2, 7}));
  sent = pty.sent();
  EXPECT_EQ(sent.find("\x1b[?7"), std::string::npos);
  ASSERT_TRUE(model.apply(sent)) << model.error();
}

TEST_F(TerminalScreenTest, AsksNothingOfATerminalThatKeysDoNotComeFrom) {
  // The output goes to another terminal: its answer would land in the input
  // of whatever reads that terminal.
  PseudoTerminal other{width, height};
  ASSERT_TRUE(terminal.take_keys());
  ScreenInfo info;
  ASSERT_TRUE(screen.get_screen_info(other.slave(), info));
  EXPECT_EQ(info.cursor.x, 0);
  EXPECT_EQ(info.cursor.y, height - 1);
  TerminalModel other_model(width, height);
  ASSERT_TRUE(other_model.apply(other.sent())) << other_model.error();
  EXPECT_EQ(other_model.cursor_queries(), 0);
  check_output();
  EXPECT_EQ(model.cursor_queries(), 0);
}

TEST_F(TerminalScreenTest, LateAnswerIsNoKey) {
  ASSERT_TRUE(terminal.take_keys());
  ScreenInfo info;
  // No answer within the wait: the fallback, and the question stays open.
  ASSERT_TRUE(screen.get_screen_info(out, info));
  EXPECT_EQ(info.cursor.y, height - 1);
  // Row 1 makes the answer look like a function key with modifiers.
  pty.type(cursor_reply(1, 3) + "5");
  PosixKeys keys(terminal);
  ASSERT_TRUE(keys.wait_event(terminal.input_fd()));
  std::vector<std::uint8_t> characters;
  platform::InputEvent event;
  while (keys.peek_event(terminal.input_fd(), event)) {
    keys.take_event(terminal.input_fd());
    if (event.key_down) characters.push_back(event.character);
  }
  EXPECT_EQ(characters, std::vector<std::uint8_t>{'5'}) << "the answer became keys";
}

TEST_F(TerminalScreenTest, AnswerOnItsWayIsDroppedBeforeTheTerminalIsGivenBack) {
  const termios before = pty.settings();
  ASSERT_GE(terminal.open_input(), 0);
  ScreenInfo info;
  ASSERT_TRUE(screen.get_screen_info(out, info));
  // The answer comes after the wait, while the terminal is being given back;
  // what is typed after it is the shell's.
  std::jthread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    pty.type(cursor_reply(3, 4) + "ls");
  });
  terminal.close_input();
  late.join();
  EXPECT_TRUE(terminal_test::same_settings(pty.settings(), before));
  termios reading = before;
  reading.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  reading.c_cc[VMIN] = 0;
  reading.c_cc[VTIME] = 5;
  ASSERT_EQ(::tcsetattr(pty.slave(), TCSANOW, &reading), 0);
  std::string left;
  char byte = 0;
  while (::read(pty.slave(), &byte, 1) == 1) left += byte;
  ::tcsetattr(pty.slave(), TCSANOW, &before);
  EXPECT_EQ(left, "ls");
}

TEST_F(TerminalScreenTest, ContinuedWhileKeysAreReadDrawsTheLineAgainOnAFreshRow) {
  start_at(4, 1);
  // A prompt and typed text over two rows, as the console layer writes them.
  const std::string first_row(width, 'p');
  write_text({0, 3}, first_row);
  write_text({0, 4}, "123");
  ASSERT_TRUE(screen.set_cursor_position(out, {3, 4}));
  check_output();
  // Stopped and continued: the shell wrote its lines meanwhile and left the
  // cursor in the middle of row 11.
  ASSERT_EQ(::raise(SIGCONT), 0);
  std::atomic<bool> done{false};
  std::jthread answer([&] {
    if (pty.read_until("\x1b[6n").find("\x1b[6n") != std::string::npos) {
      pty.type(cursor_reply(11, 6));
    }
    done = true;
  });
  // The wait for keys wakes: the line is drawn again before any key is read.
  PosixKeys keys(terminal);
  platform::InputEvent event;
  while (!done) {
    keys.peek_event(terminal.input_fd(), event);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  answer.join();
  check_output();
  std::u32string expected(width, U'p');
  EXPECT_EQ(model.row_text(11), expected);
  EXPECT_EQ(model.row_text(12).substr(0, 4), U"123 ");
  expect_cursor(3, 12);
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

TEST_F(TerminalScreenTest, NothingButATerminalIsAScreen) {
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  const Descriptor reader(pipe_ends[0]);
  const Descriptor writer(pipe_ends[1]);
  const Descriptor null_device(::open("/dev/null", O_WRONLY));
  ::fcntl(reader.get(), F_SETFL, O_NONBLOCK);

  const Handle handles[] = {writer.get(), null_device.get(), platform::invalid_handle,
                            Handle{1} << 40};
  for (const Handle handle : handles) {
    const Cell cell{'x', 7};
    ScreenInfo info;
    CursorShape shape;
    EXPECT_FALSE(screen.is_console(handle)) << handle;
    EXPECT_FALSE(screen.set_console_mode(handle, 3)) << handle;
    EXPECT_FALSE(screen.get_screen_info(handle, info)) << handle;
    EXPECT_FALSE(screen.write_cells(handle, &cell, 1, {0, 0})) << handle;
    EXPECT_FALSE(screen.scroll_up(handle, width, height, cell)) << handle;
    EXPECT_FALSE(screen.set_cursor_position(handle, {0, 0})) << handle;
    EXPECT_FALSE(screen.get_cursor_shape(handle, shape)) << handle;
    EXPECT_FALSE(screen.set_cursor_shape(handle, CursorShape{25, true})) << handle;
  }
  char byte = 0;
  EXPECT_EQ(::read(reader.get(), &byte, 1), -1) << "something was written into the pipe";
  EXPECT_TRUE(screen.is_console(out));
  EXPECT_TRUE(screen.set_console_mode(out, 3));
}

}  // namespace
