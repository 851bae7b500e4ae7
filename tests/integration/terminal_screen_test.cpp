#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "console/console_output.h"
#include "console/line_input.h"
#include "fakes/fake_keys.h"
#include "fakes/fake_screen.h"
#include "platform/key_layout.h"
#include "platform/posix/posix_keys.h"
#include "platform/posix/posix_screen.h"
#include "platform/posix/posix_terminal.h"
#include "platform/posix/terminal_signals.h"
#include "platform/vt/code_page.h"
#include "support/bounded_wait.h"
#include "support/named_case.h"
#include "terminal_model.h"
#include "terminal_pty.h"
#include "write_wrapper.h"

namespace {

using platform::Cell;
using platform::Coord;
using platform::CursorShape;
using platform::Handle;
using platform::ScreenInfo;
using platform::posix::PosixKeys;
using platform::posix::PosixScreen;
using platform::posix::PosixTerminal;
using platform::vt::Charset;
using terminal_test::PseudoTerminal;
using terminal_test::TerminalModel;

constexpr int width = 80;
constexpr int height = 24;

// The colours a cell of `attribute` shows in, as the model numbers them: the
// program's one attribute is 7, the PC's ordinary light grey on black, which
// is the terminal's own colours (-1), so a light theme shows the text as it
// shows its own. No attribute sets other colours.
int expected_foreground(std::uint16_t) {
  return -1;
}
int expected_background(std::uint16_t) {
  return -1;
}

dev_t device_of(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? status.st_rdev : 0;
}

class TerminalScreenTest : public testing::Test {
 protected:
  // The first line end, as the program's first step: the cursor stood at
  // the start of the bottom row, so from now on the screen's rows are the
  // terminal's.
  void start() {
    model.place_cursor(0, height - 1);
    ASSERT_TRUE(screen.scroll_up(out, width, height, Cell{' ', 7}));
    check_output();
    expect_cursor(0, height - 1);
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

  void move(Coord to) {
    ASSERT_TRUE(screen.set_cursor_position(out, to));
    check_output();
  }

  // What the console layer tells the screen after each change of the line.
  void note_line(std::string_view line) {
    screen.note_line(out, reinterpret_cast<const std::uint8_t*>(line.data()), line.size());
  }

  void expect_cursor(int x, int y) {
    ScreenInfo info;
    ASSERT_TRUE(screen.get_screen_info(out, info));
    EXPECT_EQ(info.cursor.x, x);
    EXPECT_EQ(info.cursor.y, y);
  }

  // The terminal's cursor after a move to where the layer keeps it.
  void expect_terminal_cursor(int x, int y) {
    EXPECT_EQ(model.cursor_x(), x);
    EXPECT_EQ(model.cursor_y(), y);
  }

  PseudoTerminal pty{width, height};
  PosixTerminal terminal{pty.slave_path().c_str(), Charset::utf8};
  PosixScreen screen{terminal};
  Handle out = pty.slave();
  TerminalModel model{width, height};
};

TEST_F(TerminalScreenTest, FirstLineEndStartsANewRowWhereverTheCursorWas) {
  // The shell left the cursor in the middle of a row with text on it.
  ASSERT_TRUE(model.apply("$ forecast"));
  ASSERT_EQ(model.cursor_x(), 10);
  ASSERT_TRUE(screen.scroll_up(out, width, height, Cell{' ', 7}));
  check_output();
  EXPECT_EQ(model.cursor_x(), 0);
  EXPECT_EQ(model.cursor_y(), 1);
  EXPECT_EQ(model.row_text(0).substr(0, 10), U"$ forecast");
  // The rows are taken to end on the bottom row; the terminal's own rows
  // are where the cursor really is.
  expect_cursor(0, height - 1);
}

TEST_F(TerminalScreenTest, EveryByteShowsAsAGlyphInTheTerminalsOwnColours) {
  start();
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
    // The terminal's own colours are back after each write.
    EXPECT_TRUE(model.default_colours()) << "byte " << byte;
  }
  EXPECT_EQ(model.bells(), 0);
}

TEST_F(TerminalScreenTest, EachCellOfARunShowsInTheTerminalsOwnColours) {
  start();
  std::vector<Cell> cells;
  for (int i = 0; i < 32; ++i) {
    // Glyphs outside ASCII too, so that the column put back after each is
    // covered.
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
}

TEST_F(TerminalScreenTest, GlyphDrawnTwoCellsWideShiftsNothingAfterIt) {
  start();
  model.draw_wide(true);
  // Every other cell a glyph outside ASCII: é, ░ and Σ, and the glyphs of
  // control bytes and of 0x7F, ☺ and ⌂; then ♥ in the last column but one.
  struct WideRow {
    int row;
    std::string text;
    std::u32string letters;  // the ASCII letters, one every second cell
  };
  const WideRow rows[] = {{5,
                           "a\x82"
                           "b\xb0"
                           "c\xe4"
                           "d",
                           U"abcd"},
                          {7,
                           "e\x01"
                           "f\x7f"
                           "g",
                           U"efg"}};
  for (const WideRow& r : rows) {
    write_text({10, r.row}, r.text);
    for (std::size_t i = 0; i < r.letters.size(); ++i) {
      EXPECT_EQ(model.cell(10 + 2 * static_cast<int>(i), r.row).glyph, r.letters[i])
          << "row " << r.row << ", letter " << i;
    }
  }
  write_text({width - 2, 6}, "\x03Z");
  EXPECT_EQ(model.cell(width - 1, 6).glyph, U'Z');
  move({3, 6});
  expect_terminal_cursor(3, 6);
}

TEST_F(TerminalScreenTest, LastColumnOfARowAboveTheBottomNeitherWrapsNorScrolls) {
  start();
  write_text({0, 21}, "above");
  write_text({width - 1, 22}, "X");
  EXPECT_EQ(model.cell(width - 1, 22).glyph, U'X');
  EXPECT_EQ(model.row_text(21).substr(0, 5), U"above") << "the screen scrolled";
  // The next move cancels the deferred wrap.
  move({2, 22});
  expect_terminal_cursor(2, 22);
  EXPECT_EQ(model.row_text(21).substr(0, 5), U"above");
}

TEST_F(TerminalScreenTest, CellsBeyondTheRowAreNotWritten) {
  start();
  write_text({width - 3, 4}, "abcdef");
  EXPECT_EQ(model.row_text(4).substr(width - 3), U"abc");
  EXPECT_EQ(model.row_text(5), std::u32string(width, U' '));
}

struct ScrollCase : test_support::NamedCase {
  std::uint16_t attribute;
};

class TerminalScreenScrollTest : public TerminalScreenTest,
                                 public testing::WithParamInterface<ScrollCase> {};

TEST_P(TerminalScreenScrollTest, ScrollMovesRowsUpAndPaintsTheBottomRow) {
  start();
  write_text({0, 0}, "top");
  write_text({0, height - 2}, "second");
  write_text({0, height - 1}, "bottom");
  move({5, height - 1});
  const std::uint16_t attribute = GetParam().attribute;
  ASSERT_TRUE(screen.scroll_up(out, width, height, Cell{' ', attribute}));
  check_output();
  EXPECT_NE(model.row_text(0).substr(0, 3), U"top");
  EXPECT_EQ(model.row_text(height - 3).substr(0, 6), U"second");
  EXPECT_EQ(model.row_text(height - 2).substr(0, 6), U"bottom");
  for (int x = 0; x < width; ++x) {
    EXPECT_EQ(model.cell(x, height - 1).glyph, U' ') << x;
    EXPECT_EQ(model.cell(x, height - 1).foreground, expected_foreground(attribute)) << x;
    EXPECT_EQ(model.cell(x, height - 1).background, expected_background(attribute)) << x;
  }
  EXPECT_TRUE(model.default_colours());
  // The cursor stays in its cell of the buffer, which moved up with it.
  expect_cursor(5, height - 1);
}

INSTANTIATE_TEST_SUITE_P(Fills, TerminalScreenScrollTest,
                         testing::Values(ScrollCase{"Ordinary", 0x07}, ScrollCase{"Blue", 0x1F},
                                         ScrollCase{"Grey", 0x70}),
                         testing::PrintToStringParamName());

TEST_F(TerminalScreenTest, EveryOperationIsOneWrite) {
  start();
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
      {"alert_sound", [&] { return (screen.alert_sound(), true); }},
  };
  write_wrapper::count_writes_to(device_of(pty.slave_path()));
  for (const auto& [name, operation] : operations) {
    const std::uint64_t before = write_wrapper::counted_writes();
    EXPECT_TRUE(operation()) << name;
    EXPECT_EQ(write_wrapper::counted_writes() - before, 1u) << name;
    check_output();
  }
  write_wrapper::count_writes_to(0);
}

struct PositionCase {
  Coord position;
  bool accepted;
};

TEST_F(TerminalScreenTest, SetCursorPositionInsideTheScreenOnly) {
  start();
  const PositionCase cases[] = {
      {{0, 0}, true},   {{79, 23}, true}, {{40, 12}, true}, {{80, 0}, false},
      {{0, 24}, false}, {{-1, 0}, false}, {{0, -1}, false}, {{12, 3}, true},
  };
  Coord kept{0, height - 1};
  for (const PositionCase& c : cases) {
    EXPECT_EQ(screen.set_cursor_position(out, c.position), c.accepted)
        << c.position.x << "," << c.position.y;
    if (c.accepted) kept = c.position;
    check_output();
    expect_cursor(kept.x, kept.y);
    expect_terminal_cursor(kept.x, kept.y);
  }
}

// The cursor's visibility is the terminal's, as found: a cursor that the
// user hid stays hidden, one that is shown stays shown, and no cursor shape
// sends anything.
TEST_F(TerminalScreenTest, CursorIsLeftAsFound) {
  start();
  CursorShape shape;
  ASSERT_TRUE(screen.get_cursor_shape(out, shape));
  EXPECT_EQ(shape.size, 25u);
  EXPECT_TRUE(shape.visible);

  write_wrapper::count_writes_to(device_of(pty.slave_path()));
  const std::uint64_t before = write_wrapper::counted_writes();
  ASSERT_TRUE(screen.set_cursor_shape(out, CursorShape{50, false}));
  ASSERT_TRUE(screen.get_cursor_shape(out, shape));
  EXPECT_EQ(shape.size, 50u);
  EXPECT_FALSE(shape.visible);
  ASSERT_TRUE(screen.set_cursor_shape(out, CursorShape{10, true}));
  EXPECT_FALSE(screen.set_cursor_shape(out, CursorShape{0, true}));
  EXPECT_FALSE(screen.set_cursor_shape(out, CursorShape{101, true}));
  EXPECT_EQ(write_wrapper::counted_writes() - before, 0u);
  write_wrapper::count_writes_to(0);
  EXPECT_EQ(pty.sent(), "");
}

TEST_F(TerminalScreenTest, AlertSoundRingsTheBell) {
  start();
  screen.alert_sound();
  check_output();
  EXPECT_EQ(model.bells(), 1);
}

TEST_F(TerminalScreenTest, AlertSoundBeforeAnyOutputGoesToTheConsoleInput) {
  ASSERT_GE(terminal.open_input(), 0);
  screen.alert_sound();
  check_output();
  EXPECT_EQ(model.bells(), 1);
}

TEST_F(TerminalScreenTest, DrawingReadsNothingAndAsksNothing) {
  // Keys typed ahead for the shell: no screen call may take them.
  ASSERT_GE(terminal.open_input(), 0);
  pty.type("typed ahead\n");
  ASSERT_TRUE(pty.wait_input_ready()) << "the line typed ahead, at the terminal's input";
  const termios before = pty.settings();
  start();
  write_text({0, height - 1}, "Connecting...");
  ASSERT_TRUE(screen.scroll_up(out, width, height, Cell{' ', 7}));
  pty.resize(50, 10);
  ASSERT_EQ(::raise(SIGWINCH), 0);
  ScreenInfo info;
  ASSERT_TRUE(screen.get_screen_info(out, info));
  EXPECT_EQ(info.width, 50);
  EXPECT_EQ(info.height, 10);
  const std::string sent = pty.sent();
  EXPECT_EQ(sent.find("\x1b[6n"), std::string::npos) << "the cursor position was asked";
  EXPECT_EQ(sent.find("\x1b[?7"), std::string::npos) << "auto-wrap was changed";
  EXPECT_TRUE(terminal_test::same_settings(pty.settings(), before));
  // Everything typed is still there for whoever reads next.
  std::string left(64, '\0');
  const ssize_t got = ::read(terminal.input_fd(), left.data(), left.size());
  ASSERT_GT(got, 0);
  left.resize(static_cast<std::size_t>(got));
  EXPECT_EQ(left, "typed ahead\n");
}

// The cells the console layer wrote, as the model shows them from `top` on,
// one string a row, trailing blanks removed.
std::vector<std::u32string> model_rows(const TerminalModel& model, int top) {
  std::vector<std::u32string> rows;
  for (int y = top; y < model.height(); ++y) {
    std::u32string row = model.row_text(y);
    while (!row.empty() && row.back() == U' ') row.pop_back();
    rows.push_back(row);
  }
  return rows;
}

// A prompt and a line typed over two rows, then the job stopped and
// continued: the shell wrote its lines and left the cursor inside a row.
TEST_F(TerminalScreenTest, ReturnFromAStopDrawsTheLineAgainOnAFreshRow) {
  start();
  const std::string typed(width - 10 + 5, '7');
  const std::string full_row = "Enter: " + std::string(width - 7, '7');
  write_text({0, height - 1}, full_row);
  note_line(full_row);
  move({0, height - 1});
  ASSERT_TRUE(screen.scroll_up(out, width, height, Cell{' ', 7}));
  write_text({0, height - 1}, "77777");
  note_line(full_row + "77777");
  move({5, height - 1});
  ASSERT_TRUE(model.apply("\r\n[1]+  Stopped   forecast\r\n$ fg\r\nforecast\r\nxy"));
  platform::posix::terminal_signals::note_shell_turn();
  ScreenInfo info;
  ASSERT_TRUE(screen.get_screen_info(out, info));
  check_output();
  // The shell's lines are all there, and the line follows them on a row of
  // its own, prompt first.
  const std::vector<std::u32string> rows = model_rows(model, height - 6);
  EXPECT_EQ(rows[0], U"[1]+  Stopped   forecast");
  EXPECT_EQ(rows[1], U"$ fg");
  EXPECT_EQ(rows[2], U"forecast");
  EXPECT_EQ(rows[3], U"xy");
  EXPECT_EQ(rows[4], U"Enter: " + std::u32string(width - 7, U'7'));
  EXPECT_EQ(rows[5], U"77777");
  EXPECT_EQ(info.cursor.x, 5);
  EXPECT_EQ(info.cursor.y, height - 1);
  move(info.cursor);
  expect_terminal_cursor(5, height - 1);
  // Backspace across the row boundary stays on the program's own rows.
  move({width - 1, height - 2});
  write_text({width - 1, height - 2}, " ");
  EXPECT_EQ(model.row_text(height - 3).substr(0, 2), U"xy");
}

// The same with one cell on the line's last row: that row is drawn again
// too, and the cursor follows its one cell.
TEST_F(TerminalScreenTest, ReturnFromAStopDrawsALastRowOfOneCell) {
  start();
  const std::string full_row = "Enter: " + std::string(width - 7, '7');
  write_text({0, height - 1}, full_row);
  note_line(full_row);
  move({0, height - 1});
  ASSERT_TRUE(screen.scroll_up(out, width, height, Cell{' ', 7}));
  write_text({0, height - 1}, "8");
  note_line(full_row + "8");
  move({1, height - 1});
  ASSERT_TRUE(model.apply("\r\n[1]+  Stopped   forecast\r\n$ fg\r\nforecast\r\n"));
  platform::posix::terminal_signals::note_shell_turn();
  ScreenInfo info;
  ASSERT_TRUE(screen.get_screen_info(out, info));
  check_output();
  const std::vector<std::u32string> rows = model_rows(model, height - 2);
  EXPECT_EQ(rows[0], U"Enter: " + std::u32string(width - 7, U'7'));
  EXPECT_EQ(rows[1], U"8") << "the last row's one cell was not drawn again";
  EXPECT_EQ(info.cursor.x, 1);
  EXPECT_EQ(info.cursor.y, height - 1);
}

TEST_F(TerminalScreenTest, ContinueWithoutAStopDrawsNothingAgain) {
  // Keys are being read, so that the continue has a mode to apply again.
  ASSERT_TRUE(terminal.prepare_for_keys());
  start();
  write_text({0, height - 1}, "Enter: 12");
  move({9, height - 1});
  ASSERT_EQ(::raise(SIGCONT), 0);
  ScreenInfo info;
  ASSERT_TRUE(screen.get_screen_info(out, info));
  EXPECT_EQ(pty.sent(), "");
  EXPECT_EQ(info.cursor.x, 9);
}

// A window made narrower by a terminal that cuts its rows instead of
// reflowing them: the line is drawn again in the new width below what is left.
TEST_F(TerminalScreenTest, ResizeDrawsTheLineAgainInTheNewWidth) {
  // The line is being typed.
  ASSERT_TRUE(terminal.prepare_for_keys());
  start();
  write_text({0, height - 1}, "Enter: abcdefghij");
  note_line("Enter: abcdefghij");
  move({17, height - 1});
  pty.resize(12, 6);
  model.resize(12, 6);
  ASSERT_EQ(::raise(SIGWINCH), 0);
  ScreenInfo info;
  ASSERT_TRUE(screen.get_screen_info(out, info));
  check_output();
  EXPECT_EQ(info.width, 12);
  EXPECT_EQ(info.height, 6);
  const std::vector<std::u32string> rows = model_rows(model, 4);
  EXPECT_EQ(rows[0], U"Enter: abcde");
  EXPECT_EQ(rows[1], U"fghij");
  EXPECT_EQ(info.cursor.x, 5);
  EXPECT_EQ(info.cursor.y, 5);
  move(info.cursor);
  expect_terminal_cursor(5, 5);
}

// A window made very small and then large again: the line drawn last is
// made from the line as the console layer noted it, not from what the small
// window could show, so it is the whole line, which is what will be sent.
struct SmallWindowCase : test_support::NamedCase {
  int width;
  int height;
};

class TerminalScreenSmallWindowTest : public TerminalScreenTest,
                                      public testing::WithParamInterface<SmallWindowCase> {
 protected:
  void resize_to(int columns, int rows) {
    pty.resize(columns, rows);
    model.resize(columns, rows);
    ASSERT_EQ(::raise(SIGWINCH), 0);
    ScreenInfo info;
    ASSERT_TRUE(screen.get_screen_info(out, info));
    check_output();
    ASSERT_EQ(info.width, columns);
    cursor = info.cursor;
  }

  Coord cursor;
};

TEST_P(TerminalScreenSmallWindowTest, LargeAgainShowsTheWholeLine) {
  const SmallWindowCase& c = GetParam();
  ASSERT_TRUE(terminal.prepare_for_keys());
  start();
  const std::string line = "Enter ZIP Code (Enter Alone Aborts): abcdefghij";
  write_text({0, height - 1}, line);
  note_line(line);
  move({static_cast<int>(line.size()), height - 1});
  resize_to(c.width, c.height);
  // The small window shows the end of the line, the cursor after it.
  const int count = static_cast<int>(line.size());
  EXPECT_EQ(cursor.x, count % c.width);
  EXPECT_EQ(cursor.y, c.height - 1);
  resize_to(width, height);
  EXPECT_EQ(cursor.x, count);
  EXPECT_EQ(cursor.y, height - 1);
  // The terminal kept its top rows: the program's rows end where its
  // cursor is, above the window's bottom.
  const std::u32string expected(line.begin(), line.end());
  EXPECT_EQ(model.row_text(model.cursor_y()).substr(0, line.size()), expected);
  EXPECT_EQ(model.cursor_x(), count);
}

INSTANTIATE_TEST_SUITE_P(Sizes, TerminalScreenSmallWindowTest,
                         testing::Values(SmallWindowCase{"OneColumn", 1, 24},
                                         SmallWindowCase{"TwentyByTwo", 20, 2}),
                         testing::PrintToStringParamName());

// A write that fills the bottom row: the console layer owes a scroll and
// puts its cursor at the start of that row. The terminal's cursor stands at
// the start of a fresh row instead, never on the text; after the next write
// or line end the terminal shows what the design's cells show, and a
// Backspace goes back into the full row.
struct OwedScrollCase : test_support::NamedCase {
  std::function<void(console::ConsoleOutput&)> next;
  bool as_designed;  // the picture afterwards is the design's
  Coord cursor;      // the terminal's cursor afterwards
};

class TerminalScreenOwedScrollTest : public TerminalScreenTest,
                                     public testing::WithParamInterface<OwedScrollCase> {};

void fill_the_bottom_row(console::ConsoleOutput& output) {
  output.end_line();
  output.put_text("above");
  output.end_line();
  output.put_text("Enter: " + std::string(width - 7, '7'));
}

TEST_P(TerminalScreenOwedScrollTest, CursorStandsOnAFreshRow) {
  const OwedScrollCase& c = GetParam();
  fakes::FakeScreen cells(width, height);
  cells.place_cursor({0, height - 1});
  console::ConsoleOutput design(cells, fakes::FakeScreen::console_handle,
                                fakes::FakeScreen::console_handle);
  fill_the_bottom_row(design);
  ASSERT_TRUE(design.scroll_owed());

  model.place_cursor(0, height - 1);
  console::ConsoleOutput output(screen, out, out);
  fill_the_bottom_row(output);
  check_output();
  EXPECT_EQ(model.row_text(height - 3).substr(0, 5), U"above");
  EXPECT_EQ(model.row_text(height - 2).substr(0, 8), U"Enter: 7");
  EXPECT_EQ(model.row_text(height - 1), std::u32string(width, U' '));
  expect_terminal_cursor(0, height - 1);
  ASSERT_TRUE(output.scroll_owed());

  c.next(design);
  c.next(output);
  check_output();
  expect_terminal_cursor(c.cursor.x, c.cursor.y);
  if (!c.as_designed) return;
  for (int y = 0; y < height; ++y) {
    std::u32string expected;
    for (int x = 0; x < width; ++x) expected += char32_t(cells.cell(x, y).character);
    EXPECT_EQ(model.row_text(y), expected) << "row " << y;
  }
  EXPECT_EQ(model.cursor_x(), cells.cursor().x);
  EXPECT_EQ(model.cursor_y(), cells.cursor().y);
}

INSTANTIATE_TEST_SUITE_P(
    NextSteps, TerminalScreenOwedScrollTest,
    testing::Values(
        OwedScrollCase{
            "Write", [](console::ConsoleOutput& o) { o.put_text("Z"); }, true, {1, height - 1}},
        OwedScrollCase{
            "LineEnd", [](console::ConsoleOutput& o) { o.end_line(); }, true, {0, height - 1}},
        // What Backspace does: the owed scroll given up, the cursor to the
        // bottom row's last cell in the layer's rows, a blank written there.
        OwedScrollCase{"Backspace",
                       [](console::ConsoleOutput& o) {
                         o.clear_owed_scroll();
                         o.set_cursor(width, height);
                         o.erase_cell();
                         o.set_cursor(width, height - 1);
                       },
                       false,
                       {width - 1, height - 2}}),
    testing::PrintToStringParamName());

TEST_F(TerminalScreenTest, EightBitTerminalGetsNoC1ByteAndAStandInForWhatItLacks) {
  PosixTerminal latin1(pty.slave_path().c_str(), Charset::latin1);
  PosixScreen latin1_screen(latin1);
  TerminalModel eight_bit(width, height, true);
  eight_bit.place_cursor(0, height - 1);
  ASSERT_TRUE(latin1_screen.scroll_up(out, width, height, Cell{' ', 7}));
  for (int byte = 0; byte < 256; ++byte) {
    const Cell cell{static_cast<std::uint8_t>(byte), 7};
    ASSERT_TRUE(latin1_screen.write_cells(out, &cell, 1, {byte % 64, 1 + byte / 64}));
  }
  ASSERT_TRUE(eight_bit.apply(pty.sent())) << eight_bit.error();
  const auto shown = [&](int byte) { return eight_bit.cell(byte % 64, 1 + byte / 64).glyph; };
  EXPECT_EQ(shown('A'), U'A');
  EXPECT_EQ(shown(0x82), U'\u00e9') << "é";
  EXPECT_EQ(shown(0x87), U'\u00e7') << "ç";
  EXPECT_EQ(shown(0xE1), U'\u00df') << "ß";
  EXPECT_EQ(shown(0xB0), U'?') << "a shade, which Latin-1 lacks";
  EXPECT_EQ(shown(0x01), U'?') << "the smiley";
}

TEST_F(TerminalScreenTest, NothingButATerminalIsAScreen) {
  ScreenInfo info;
  for (const Handle handle : {Handle{-1}, Handle{999}}) {
    EXPECT_FALSE(screen.is_console(handle));
    EXPECT_FALSE(screen.get_screen_info(handle, info));
    const Cell cell{'x', 7};
    EXPECT_FALSE(screen.write_cells(handle, &cell, 1, {0, 0}));
    EXPECT_FALSE(screen.scroll_up(handle, 80, 24, cell));
    EXPECT_FALSE(screen.set_cursor_position(handle, {0, 0}));
  }
  EXPECT_TRUE(screen.is_console(out));
}

// The dialogue of a run, with a line typed over several rows and taken back
// across them, at the sizes the console allows; the console layer drives
// the design's cell model and the terminal alike, and the two must show the
// same cells. The terminal's cursor starts inside a row of the shell's text.
struct SizeCase : test_support::NamedCase {
  int width;
  int height;
  Coord start;
};

class TerminalScreenCellModelTest : public testing::TestWithParam<SizeCase> {};

void run_dialogue(platform::Screen& screen, Handle out, const std::string& typed) {
  console::ConsoleOutput output(screen, out, out);
  fakes::FakeKeys keys;
  keys.type(typed);
  console::LineBuffer buffer;
  console::LineInput input(keys, fakes::FakeKeys::input_handle, output, buffer);
  output.end_line();
  output.put_text("Title");
  output.end_line();
  output.end_line();
  output.put_text("Enter ZIP Code: ");
  input.read_line();
  output.put_text("Connecting...");
  output.end_line();
  output.put_number(23456);
  output.put_text("bytes retrieved.");
  output.end_line();
}

TEST_P(TerminalScreenCellModelTest, TheTerminalShowsWhatTheCellModelHolds) {
  const SizeCase& c = GetParam();
  // Typed past two row ends, taken back over both, typed again.
  std::string typed;
  for (int i = 0; i < 2 * c.width + 3; ++i) typed += static_cast<char>('a' + i % 26);
  typed += std::string(static_cast<std::size_t>(c.width + 5), '\b');
  typed += "XYZ\r";

  fakes::FakeScreen cells(c.width, c.height);
  cells.place_cursor(c.start);
  run_dialogue(cells, fakes::FakeScreen::console_handle, typed);

  PseudoTerminal pty(c.width, c.height);
  TerminalModel model(c.width, c.height);
  model.place_cursor(c.start.x, c.start.y);
  {
    PosixTerminal terminal(pty.slave_path().c_str(), Charset::utf8);
    PosixScreen screen(terminal);
    run_dialogue(screen, pty.slave(), typed);
  }
  ASSERT_TRUE(model.apply(pty.sent())) << model.error();
  for (int y = 0; y < c.height; ++y) {
    std::u32string expected;
    for (int x = 0; x < c.width; ++x) expected += char32_t(cells.cell(x, y).character);
    EXPECT_EQ(model.row_text(y), expected) << "row " << y;
  }
  EXPECT_EQ(model.cursor_x(), cells.cursor().x);
  EXPECT_EQ(model.cursor_y(), cells.cursor().y);
}

INSTANTIATE_TEST_SUITE_P(Sizes, TerminalScreenCellModelTest,
                         testing::Values(SizeCase{"Wide", 80, 25, {0, 24}},
                                         SizeCase{"WideFromTheTop", 80, 25, {0, 0}},
                                         SizeCase{"Narrow", 30, 10, {0, 9}},
                                         SizeCase{"NarrowFromTheMiddle", 30, 10, {0, 4}},
                                         SizeCase{"Small", 13, 7, {0, 6}},
                                         // The prompt and the first keys fill the
                                         // bottom row exactly before the first
                                         // Backspace.
                                         SizeCase{"LineFillsTheBottomRow", 19, 8, {0, 7}},
                                         SizeCase{"OneCell", 1, 1, {0, 0}}),
                         testing::PrintToStringParamName());

}  // namespace

namespace {

// A resize while no line is typed (the exchange, with "Receiving data..."
// shown): the next row follows at once, with no empty row before it.
TEST_F(TerminalScreenTest, ResizeWhileNoLineIsTypedAddsNoRow) {
  start();
  write_text({0, height - 1}, "Receiving data...");
  note_line("Receiving data...");
  ASSERT_TRUE(screen.scroll_up(out, width, height, Cell{' ', 7}));
  move({0, height - 1});
  note_line("");
  check_output();
  pty.resize(70, height);
  model.resize(70, height);
  ASSERT_EQ(::raise(SIGWINCH), 0);
  ScreenInfo info;
  ASSERT_TRUE(screen.get_screen_info(out, info));
  EXPECT_EQ(info.width, 70);
  write_text(info.cursor, " 23456 bytes retrieved.");
  EXPECT_EQ(model.row_text(height - 2).substr(0, 17), U"Receiving data...");
  EXPECT_EQ(model.row_text(height - 1).substr(0, 23), U" 23456 bytes retrieved.");
}

// A window that cannot tell its size (0 x 0) keeps the size last known, and
// the size is asked again only when a resize is signalled.
TEST_F(TerminalScreenTest, SizeIsKeptUntilAResizeIsSignalled) {
  start();
  pty.resize(width, height + 1);
  ASSERT_EQ(::raise(SIGWINCH), 0);
  ScreenInfo info;
  ASSERT_TRUE(screen.get_screen_info(out, info));
  ASSERT_EQ(info.height, height + 1);
  pty.resize(0, 0);
  ASSERT_EQ(::raise(SIGWINCH), 0);
  ASSERT_TRUE(screen.get_screen_info(out, info));
  EXPECT_EQ(info.width, width) << "a size that cannot be told";
  EXPECT_EQ(info.height, height + 1) << "a size that cannot be told";
  pty.resize(50, 10);
  ASSERT_TRUE(screen.get_screen_info(out, info));
  EXPECT_EQ(info.height, height + 1) << "asked again without a signal";
  ASSERT_EQ(::raise(SIGWINCH), 0);
  ASSERT_TRUE(screen.get_screen_info(out, info));
  EXPECT_EQ(info.width, 50);
  EXPECT_EQ(info.height, 10);
}

// What the program does at its prompt, on `pty`: the prompt on a fresh row,
// then the line read from `typed`, which is all there before the first key
// is read. The writes of the reading are counted into `writes`.
struct PromptRun {
  std::string line;
  std::uint64_t writes = 0;
};

PromptRun prompt_and_read(PseudoTerminal& pty, const std::string& typed) {
  PromptRun run;
  PosixTerminal terminal(pty.slave_path().c_str(), Charset::utf8);
  PosixScreen screen(terminal);
  PosixKeys keys(terminal);
  const Handle input = keys.open_console_input();
  // Raw mode before the keys come, so that the driver neither echoes nor
  // edits them.
  if (input == platform::invalid_handle || !terminal.prepare_for_keys()) {
    ADD_FAILURE() << "no keys from " << pty.slave_path();
    return run;
  }
  console::ConsoleOutput output(screen, pty.slave(), pty.slave());
  console::LineBuffer buffer;
  console::LineInput line_input(keys, input, output, buffer);
  output.end_line();
  output.put_text("Enter ZIP Code (Enter Alone Aborts): ");
  pty.type(typed);
  EXPECT_TRUE(pty.wait_input_ready()) << "the keys did not reach the terminal";
  write_wrapper::count_writes_to(device_of(pty.slave_path()));
  const std::uint64_t before = write_wrapper::counted_writes();
  run.line = line_input.read_line();
  run.writes = write_wrapper::counted_writes() - before;
  write_wrapper::count_writes_to(0);
  keys.close_console_input(input);
  return run;
}

// A line of six rows in a window of three, taken back with Backspace to
// less than three: the rows that left the window's top cannot be reached by
// moving up, so the line is made afresh, and the screen shows what Enter
// sends.
TEST(TerminalScreenLineAboveTheTop, BackspaceMakesTheLineAfreshFromThePromptAndTheText) {
  constexpr int columns = 20;
  constexpr int rows = 3;
  PseudoTerminal pty(columns, rows);
  TerminalModel model(columns, rows);
  model.place_cursor(0, rows - 1);
  std::string typed;
  for (int i = 0; i < 72; ++i) typed += static_cast<char>('a' + i % 26);
  typed += std::string(66, '\x7f');
  typed += "XYZ\r";
  EXPECT_EQ(prompt_and_read(pty, typed).line, "abcdefXYZ");
  ASSERT_TRUE(model.apply(pty.sent())) << model.error();
  // The prompt and the line, 46 cells, end on the row above the cursor's.
  EXPECT_EQ(model.row_text(0), U"r Alone Aborts): abc");
  EXPECT_EQ(model.row_text(1).substr(0, 6), U"defXYZ");
  EXPECT_EQ(model.row_text(1).substr(6), std::u32string(columns - 6, U' '));
  EXPECT_EQ(model.cursor_y(), rows - 1);
}

// Keys that are all there at once, as in a paste, are taken before their
// echo is drawn: the echo goes in one write, and the line end in one more.
TEST(TerminalScreenPaste, KeysWaitingAreEchoedInOneWrite) {
  PseudoTerminal pty(width, height);
  TerminalModel model(width, height);
  model.place_cursor(0, height - 1);
  const PromptRun run = prompt_and_read(pty, std::string(100, '7') + "\x7f" + "8\r");
  EXPECT_EQ(run.line, std::string(99, '7') + "8");
  EXPECT_LE(run.writes, 2u);
  ASSERT_TRUE(model.apply(pty.sent())) << model.error();
  // The prompt's 37 cells and 43 digits fill the first row.
  EXPECT_EQ(model.row_text(height - 2), std::u32string(56, U'7') + U"8" + std::u32string(23, U' '));
}

}  // namespace
