/*
 * Drives console output against an in-memory screen and checks what it leaves there: cursor,
 * cells, scrolls, writes and cursor shape. Most tests build a Fixture, act through its output and
 * read the result from its screen; those that need other handles build both objects themselves.
 * The WrapTest table covers the owed scroll: text that fills the bottom row does not scroll at
 * once, the next text or line end does. The screen counts cells from 0, set_cursor from 1.
 */
#include "console/console_output.h"

#include <gtest/gtest.h>

#include <string>

#include "fakes/fake_screen.h"
#include "support/named_case.h"

namespace {

constexpr platform::Handle console_handle = fakes::FakeScreen::console_handle;

// The screen must stay declared before the output: members are initialised in declaration order,
// and the output is built on the screen.
struct Fixture {
  explicit Fixture(int width = 10, int height = 4) : screen(width, height) {}
  fakes::FakeScreen screen;
  // The first handle is the output console, the second standard output, which is asked for a
  // cursor shape when the first has none.
  console::ConsoleOutput output{screen, console_handle, console_handle};
};

// Wrap and scroll rules: a text written from a start position, then an
// optional second step, against the cursor, scroll count and owed scroll.
struct WrapCase : test_support::NamedCase {
  platform::Coord start;
  std::string text;
  enum class Then { nothing, end_line, put_x, put_empty, move_then_put_x } then;
  platform::Coord cursor;
  int scrolls;
  bool pending;
};

class WrapTest : public testing::TestWithParam<WrapCase> {};

TEST_P(WrapTest, FollowsTheWrapRules) {
  const WrapCase& c = GetParam();
  Fixture f;  // 10 x 4
  f.screen.place_cursor(c.start);
  f.output.put_text(c.text);
  if (c.then == WrapCase::Then::end_line) f.output.end_line();
  if (c.then == WrapCase::Then::put_x) f.output.put_text("x");
  // An empty text writes no cell, so it must not carry out the owed scroll.
  if (c.then == WrapCase::Then::put_empty) f.output.put_text("");
  if (c.then == WrapCase::Then::move_then_put_x) {
    // Column 3, row 2 counted from 1 is cell (2, 1); the x written there leaves the cursor at (3,
    // 1).
    f.output.set_cursor(3, 2);
    f.output.put_text("x");
  }
  EXPECT_EQ(f.screen.cursor().x, c.cursor.x);
  EXPECT_EQ(f.screen.cursor().y, c.cursor.y);
  EXPECT_EQ(f.screen.scrolls, c.scrolls);
  EXPECT_EQ(f.output.scroll_owed(), c.pending);
}

using Then = WrapCase::Then;
// LongerThanTheScreen in tens: the first ten cells fill row 2, the next ten fill row 3 and leave a
// scroll owed, ten more scroll once and fill row 3 again, and the last five scroll a second time
// and end at column 5. BottomRowThenEndLine scrolls twice, once for the owed scroll and once for
// the line end itself.
INSTANTIATE_TEST_SUITE_P(
    Rules, WrapTest,
    testing::Values(
        WrapCase{"ShortText", {2, 1}, "abc", Then::nothing, {5, 1}, 0, false},
        WrapCase{"FillsRowExactly", {0, 1}, "0123456789", Then::nothing, {0, 2}, 0, false},
        WrapCase{"FillsRowThenEndLine", {0, 1}, "0123456789", Then::end_line, {0, 3}, 0, false},
        WrapCase{"FillsBottomRow", {0, 3}, "0123456789", Then::nothing, {0, 3}, 0, true},
        WrapCase{"BottomRowThenText", {0, 3}, "0123456789", Then::put_x, {1, 3}, 1, false},
        WrapCase{"BottomRowThenEndLine", {0, 3}, "0123456789", Then::end_line, {0, 3}, 2, false},
        WrapCase{"EndLineOnBottomRow", {4, 3}, "ab", Then::end_line, {0, 3}, 1, false},
        WrapCase{"RunsOverRows", {5, 0}, "0123456789012", Then::nothing, {8, 1}, 0, false},
        WrapCase{
            "LongerThanTheScreen", {0, 2}, std::string(35, 'q'), Then::nothing, {5, 3}, 2, false},
        WrapCase{
            "EmptyTextKeepsTheOwedScroll", {0, 3}, "0123456789", Then::put_empty, {0, 3}, 0, true},
        // A cursor move drops the owed scroll: the text lands where the
        // cursor was put.
        WrapCase{"BottomRowThenSetCursorThenText",
                 {0, 3},
                 "0123456789",
                 Then::move_then_put_x,
                 {3, 1},
                 0,
                 false}),
    testing::PrintToStringParamName());

TEST(ConsoleOutput, ControlBytesAreCellsNotLineEnds) {
  Fixture f;
  f.output.put_text("a\r\n\tb");
  EXPECT_EQ(f.screen.cursor().y, 0);
  EXPECT_EQ(f.screen.cursor().x, 5);
  EXPECT_EQ(f.screen.cell(1, 0).character, '\r');
  EXPECT_EQ(f.screen.cell(2, 0).character, '\n');
  EXPECT_EQ(f.screen.cell(3, 0).character, '\t');
}

// The screen is told the unfinished line after every change: what was
// written since the last line end, without what Backspace erased.
TEST(ConsoleOutput, TheScreenIsToldTheUnfinishedLine) {
  Fixture f(8, 3);
  f.output.put_text("old");
  f.output.end_line();
  EXPECT_EQ(f.screen.line, "");
  EXPECT_EQ(f.screen.line_before, "old");
  // Over two rows and past the bottom one: the line is its bytes, not its
  // rows.
  f.output.put_text("Prompt: ");
  f.output.put_text("12345678");
  EXPECT_EQ(f.screen.line, "Prompt: 12345678");
  // This is cell (7, 2), which holds the 8. The move drops the scroll owed by the full bottom row,
  // so the text is still in row 2 when erase_cell blanks that cell.
  f.output.set_cursor(8, 3);
  f.output.erase_cell();
  EXPECT_EQ(f.screen.line, "Prompt: 1234567");
  EXPECT_EQ(f.screen.row_text(2), "1234567");
  f.output.end_line();
  EXPECT_EQ(f.screen.line, "");
}

TEST(ConsoleOutput, CellsAndScrolledRowsHaveAttributeSeven) {
  Fixture f;
  f.screen.fill(platform::Cell{'#', 0x1E});
  f.screen.place_cursor({0, 3});
  f.output.put_text("hi");
  f.output.end_line();
  EXPECT_EQ(f.screen.cell(0, 2).character, 'h');
  EXPECT_EQ(f.screen.cell(0, 2).attribute, 7);
  for (int x = 0; x < 10; ++x) {
    EXPECT_EQ(f.screen.cell(x, 3).character, ' ');
    EXPECT_EQ(f.screen.cell(x, 3).attribute, 7);
  }
  // Nothing wrote this cell: the scroll carried it up from row 3 with its old attribute.
  EXPECT_EQ(f.screen.cell(5, 2).attribute, 0x1E);
}

// On four rows the first three line ends only move the cursor down; the fourth scrolls once and
// pushes out "one".
TEST(ConsoleOutput, ScrollMovesRowsUpAndLosesTheTopRow) {
  Fixture f;
  for (const char* row : {"one", "two", "three", "four"}) {
    f.output.put_text(row);
    f.output.end_line();
  }
  EXPECT_EQ(f.screen.row_text(0), "two");
  EXPECT_EQ(f.screen.row_text(2), "four");
  EXPECT_EQ(f.screen.row_text(3), "");
}

// A piece longer than 255 cells is cut: 290 is 255 + 35, so two writes. On ten columns, 25 cells
// are 10 + 10 + 5, so three.
TEST(ConsoleOutput, OneWritePerRowPieceAndAtMost255Cells) {
  Fixture wide(300, 3);
  wide.output.put_text(std::string(290, 'w'));
  EXPECT_EQ(wide.screen.writes, 2);
  EXPECT_EQ(wide.screen.cursor().x, 290);
  Fixture narrow;
  narrow.output.put_text(std::string(25, 'n'));
  EXPECT_EQ(narrow.screen.writes, 3);
}

TEST(ConsoleOutput, NothingIsWrittenWithoutAConsole) {
  fakes::FakeScreen screen(10, 4);
  console::ConsoleOutput output(screen, 99, 99);
  output.put_text("abc");
  output.end_line();
  output.put_number(5);
  EXPECT_EQ(screen.writes, 0);
  EXPECT_EQ(screen.row_text(0), "");
}

// Each coordinate is judged on its own: column 0 and row 5 are out of range and leave the old
// value, while row 4 and column 10, the last ones, are taken.
TEST(ConsoleOutput, SetCursorKeepsOutOfRangeCoordinates) {
  Fixture f;
  f.screen.place_cursor({3, 2});
  f.output.set_cursor(0, 4);
  EXPECT_EQ(f.screen.cursor().x, 3);
  EXPECT_EQ(f.screen.cursor().y, 3);
  f.output.set_cursor(10, 5);
  EXPECT_EQ(f.screen.cursor().x, 9);
  EXPECT_EQ(f.screen.cursor().y, 3);
}

TEST(ConsoleOutput, PutNumberShowsTheCountBetweenBlanks) {
  Fixture f(40, 4);
  f.output.put_number(12345);
  f.output.put_text("bytes retrieved.");
  EXPECT_EQ(f.screen.row_text(0), " 12345 bytes retrieved.");
  f.output.end_line();
  f.output.put_number(0);
  EXPECT_EQ(f.screen.row_text(1), " 0");
  // Blank, digit, blank: the trailing blank moves the cursor to 3, though row_text leaves it out.
  EXPECT_EQ(f.screen.cursor().x, 3);
}

// A size of 0 counts as no shape, so size 10 and visible is saved and set once. A hidden cursor
// that has a size is saved as found, without a set call.
TEST(ConsoleOutput, CaptureCursorShapeFallsBackToAVisibleDefault) {
  struct Case {
    const char* what;
    platform::CursorShape found;
    platform::CursorShape saved;
    int shape_sets;
  };
  for (const Case& test :
       {Case{"no size", {0, false}, {10, true}, 1}, Case{"hidden", {25, false}, {25, false}, 0}}) {
    SCOPED_TRACE(test.what);
    Fixture f;
    f.screen.shape = test.found;
    f.output.capture_cursor_shape();
    EXPECT_EQ(f.output.saved_cursor_shape().size, test.saved.size);
    EXPECT_EQ(f.output.saved_cursor_shape().visible, test.saved.visible);
    EXPECT_EQ(f.screen.shape_sets, test.shape_sets);
  }
}

TEST(ConsoleOutput, CaptureCursorShapeAsksStandardOutputWhenTheOutputConsoleHasNone) {
  // The output console (standard error here) cannot report a shape;
  // standard output can.
  fakes::FakeScreen screen(10, 4);
  screen.shape = {40, true};
  console::ConsoleOutput output(screen, 12, console_handle);
  output.capture_cursor_shape();
  EXPECT_EQ(output.saved_cursor_shape().size, 40u);
  EXPECT_TRUE(output.saved_cursor_shape().visible);
  EXPECT_EQ(screen.shape_sets, 0);
}

TEST(ConsoleOutput, CaptureCursorShapeSetsTheDefaultOnTheOutputConsole) {
  // Neither handle reports a size; the default goes to the output console,
  // not to standard output.
  fakes::FakeScreen screen(10, 4);
  screen.screens = {12};
  screen.shape = {0, false};
  console::ConsoleOutput output(screen, 12, console_handle);
  output.capture_cursor_shape();
  EXPECT_EQ(output.saved_cursor_shape().size, 10u);
  EXPECT_EQ(screen.shape_sets, 1);
  EXPECT_EQ(screen.shape.size, 10u);
  EXPECT_TRUE(screen.shape.visible);
}

TEST(ConsoleOutput, AlertSoundBeeps) {
  Fixture f;
  f.output.alert_sound();
  EXPECT_EQ(f.screen.beeps, 1);
}

}  // namespace
