/*
 * Checks what console output becomes when it is redirected to a file: finished rows arrive as
 * whole lines and no screen cell is written. Text passes from ConsoleOutput through TextScreen to
 * a FakeScreen, which keeps the lines by handle. A row is held back until it ends, so the tests
 * compare lines() after end_line, or after a read_line that ends the row itself.
 */
#include "console/text_screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console_output.h"
#include "console/line_input.h"
#include "fakes/fake_keys.h"
#include "fakes/fake_screen.h"

namespace {

// Standard error, redirected to a file: no console at all.
constexpr platform::Handle log_handle = 12;

// Each member is built from the one before it, so their order matters. Clearing the screens is
// what leaves the fake without a console.
struct TextFixture {
  TextFixture() { system.screens.clear(); }
  const std::vector<std::string>& lines() { return system.lines[log_handle]; }

  fakes::FakeScreen system{80, 25};
  console::TextScreen screen{system};
  console::ConsoleOutput output{screen, log_handle, log_handle};
};

TEST(TextScreen, EachRowBecomesOneLineWhenItEnds) {
  TextFixture f;
  f.output.end_line();
  f.output.put_text("Connecting...");
  EXPECT_EQ(f.lines(), std::vector<std::string>{""});
  f.output.end_line();
  f.output.put_number(23456);
  f.output.put_text("bytes retrieved.");
  f.output.end_line();
  // put_number sets a blank on both sides of the digits, so the text after it needs none of its
  // own.
  EXPECT_EQ(f.lines(), (std::vector<std::string>{"", "Connecting...", " 23456 bytes retrieved."}));
  // Nothing went to a console, and no cell was written anywhere.
  EXPECT_EQ(f.system.writes, 0);
  EXPECT_EQ(f.system.scrolls, 0);
}

TEST(TextScreen, RowsLongerThanAnyScreenStayOneLine) {
  TextFixture f;
  std::string zip;
  for (int i = 0; i < 20000; ++i) zip += static_cast<char>('0' + i % 7);
  f.output.put_text("Writing data file ");
  f.output.put_text(zip);
  f.output.put_text(".html...");
  f.output.end_line();
  EXPECT_EQ(f.lines(), std::vector<std::string>{"Writing data file " + zip + ".html..."});
}

TEST(TextScreen, ControlBytesStayBytesOfTheRow) {
  // The backend shows each byte as its glyph; here the row keeps them all,
  // and only end_line ends it.
  TextFixture f;
  f.output.put_text(std::string("a\r\nb\tc\x1b", 7));
  f.output.end_line();
  EXPECT_EQ(f.lines(), std::vector<std::string>{std::string("a\r\nb\tc\x1b", 7)});
}

// Only trailing blanks go: "  1 2  " keeps the two in front, and a row without text still gives an
// empty line.
TEST(TextScreen, BlanksAtTheEndOfARowAreLeftOut) {
  TextFixture f;
  f.output.put_text("Enter ZIP Code (Enter Alone Aborts): ");
  f.output.end_line();
  f.output.put_text("  1 2  ");
  f.output.end_line();
  f.output.end_line();
  EXPECT_EQ(f.lines(),
            (std::vector<std::string>{"Enter ZIP Code (Enter Alone Aborts):", "  1 2", ""}));
}

TEST(TextScreen, TypedLineIsEditedBeforeItBecomesALine) {
  TextFixture f;
  fakes::FakeKeys keys;
  console::LineBuffer buffer;
  console::LineInput input(keys, fakes::FakeKeys::input_handle, f.output, buffer);
  // Two backspaces cut "1239" to "12", and the 4 makes it "124". The blank that ends the prompt
  // survives here because typed text follows it.
  keys.type("1239");
  keys.press(8, 0x0E);
  keys.press(8, 0x0E);
  keys.type("4");
  keys.press(13, 0x1C);
  f.output.put_text("Enter ZIP Code (Enter Alone Aborts): ");
  EXPECT_EQ(input.read_line(), "124");
  EXPECT_EQ(f.lines(), std::vector<std::string>{"Enter ZIP Code (Enter Alone Aborts): 124"});
}

TEST(TextScreen, AlertSoundsOnTheSystemAndNoCursorIsShown) {
  TextFixture f;
  f.output.capture_cursor_shape();
  f.output.alert_sound();
  EXPECT_EQ(f.system.beeps, 1);
  EXPECT_EQ(f.system.shape_sets, 0);
}

}  // namespace
