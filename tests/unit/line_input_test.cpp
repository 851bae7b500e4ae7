#include "console/line_input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "console/caps_lock.h"
#include "fakes/fake_keys.h"
#include "fakes/fake_screen.h"
#include "platform/key_layout.h"
#include "support/named_case.h"

namespace {

constexpr platform::Handle console_handle = fakes::FakeScreen::console_handle;

struct Fixture {
  explicit Fixture(int width = 10, int height = 4) : screen(width, height) {}

  void backspace() { keys.press(8, platform::scan::backspace); }
  void enter() { keys.press(13, platform::scan::enter); }

  fakes::FakeScreen screen;
  fakes::FakeKeys keys;
  console::ConsoleOutput output{screen, console_handle, console_handle};
  console::LineBuffer buffer;
  console::LineInput input{keys, fakes::FakeKeys::input_handle, output, buffer};
};

TEST(ReadLine, EnterAloneGivesTheEmptyLineAndANewRow) {
  Fixture f;
  f.screen.place_cursor({4, 1});
  f.enter();
  EXPECT_EQ(f.input.read_line(), "");
  EXPECT_EQ(f.screen.cursor().x, 0);
  EXPECT_EQ(f.screen.cursor().y, 2);
}

TEST(ReadLine, EchoesTypedCharacters) {
  Fixture f;
  f.keys.type("12345");
  f.enter();
  EXPECT_EQ(f.input.read_line(), "12345");
  EXPECT_EQ(f.screen.row_text(0), "12345");
}

// One Backspace in the middle of typing, wherever the line stands: the
// line loses its last character, the screen its last cell, and nothing
// scrolls or beeps but for the Enter that ends the line.
struct BackspaceCase : test_support::NamedCase {
  platform::Coord start;  // where the line begins
  const char* before;     // typed before the Backspace
  const char* after;      // typed after it
  const char* line;       // what the line holds at the Enter
  int row;                // the row that shows the line after the Enter
  const char* row_text;   // what that row shows
  int scrolls;            // the Enter's own scroll included
  int end_row;            // the cursor's row after the Enter (column 0)
};

class BackspaceTest : public testing::TestWithParam<BackspaceCase> {};

TEST_P(BackspaceTest, TakesBackOneCellOfTheLine) {
  const BackspaceCase& c = GetParam();
  Fixture f;
  f.screen.place_cursor(c.start);
  f.keys.type(c.before);
  f.backspace();
  f.keys.type(c.after);
  f.enter();
  EXPECT_EQ(f.input.read_line(), c.line);
  EXPECT_EQ(f.screen.row_text(c.row), c.row_text);
  EXPECT_EQ(f.screen.scrolls, c.scrolls);
  EXPECT_EQ(f.screen.cursor().x, 0);
  EXPECT_EQ(f.screen.cursor().y, c.end_row);
  EXPECT_EQ(f.screen.beeps, 0);
}

INSTANTIATE_TEST_SUITE_P(
    ReadLine, BackspaceTest,
    testing::Values(BackspaceCase{"TheLastCharacter", {0, 0}, "123", "4", "124", 0, "124", 0, 1},
                    // With nothing typed there is nothing to take back.
                    BackspaceCase{"OnAnEmptyLine", {3, 1}, "", "a", "a", 1, "   a", 0, 2},
                    // 'b' fills the last column; the cursor is at the next row's start,
                    // and goes back to the last column of the row above.
                    BackspaceCase{"AtARowStart", {8, 0}, "ab", "", "a", 0, "        a", 0, 1},
                    // 'z' fills the bottom right cell: the Backspace owes no scroll
                    // afterwards, so only the Enter scrolls.
                    BackspaceCase{
                        "AtTheBottomRightCell", {7, 3}, "xyz", "", "xy", 2, "       xy", 1, 3}),
    testing::PrintToStringParamName());

TEST(ReadLine, EnterAfterTheBottomRightCellScrollsTwice) {
  Fixture f;
  f.screen.place_cursor({7, 3});
  f.keys.type("xyz");
  f.enter();
  EXPECT_EQ(f.input.read_line(), "xyz");
  EXPECT_EQ(f.screen.scrolls, 2);
  EXPECT_EQ(f.screen.row_text(1), "       xyz");
}

TEST(ReadLine, KeepsAtMostTenThousandCharacters) {
  Fixture f(80, 25);
  f.keys.type(std::string(console::line_capacity, '7'));
  f.keys.type("8");
  f.backspace();
  f.keys.type("9");
  f.enter();
  const std::string line(f.input.read_line());
  EXPECT_EQ(line.size(), console::line_capacity);
  EXPECT_EQ(line.back(), '9');
  EXPECT_EQ(line.find('8'), std::string::npos);
}

// What the screen is told the line is when the Enter comes: the prompt and
// the typed line, which is what will be sent, however the typing went on
// the screen (a terminal draws the line again from it).
struct NotedLineCase : test_support::NamedCase {
  std::string typed;  // keys before the Enter; \b is Backspace
  std::string line;   // the line read
};

class NotedLineTest : public testing::TestWithParam<NotedLineCase> {};

TEST_P(NotedLineTest, IsThePromptAndTheLineRead) {
  const NotedLineCase& c = GetParam();
  Fixture f(80, 24);
  f.screen.place_cursor({0, 23});
  f.output.put_text("Prompt: ");
  f.keys.type(c.typed);
  f.enter();
  EXPECT_EQ(f.input.read_line(), c.line);
  EXPECT_EQ(f.screen.line_before, "Prompt: " + c.line);
  EXPECT_EQ(f.screen.line, "") << "the Enter ends the line";
}

INSTANTIATE_TEST_SUITE_P(
    ReadLine, NotedLineTest,
    testing::Values(NotedLineCase{"Typed", "123", "123"},
                    NotedLineCase{"OneTakenBack", "123\b4", "124"},
                    NotedLineCase{"MoreTakenBackThanTyped", "1\b\b\bZ", "Z"},
                    // The line's first rows have scrolled out of the screen buffer, where
                    // Backspace cannot follow them.
                    NotedLineCase{"ManyRowsAllTakenBack",
                                  std::string(2000, '7') + std::string(2000, '\b') + "Z", "Z"}),
    testing::PrintToStringParamName());

TEST(ReadLine, IgnoresKeysThatAreNoCharacters) {
  Fixture f;
  f.keys.press(9, platform::scan::tab);
  f.keys.press(27, platform::scan::escape);
  f.keys.press(3, platform::scan_code_of('c'));   // Ctrl+C
  f.keys.press(10, platform::scan_code_of('j'));  // Ctrl+J, a line feed
  f.keys.press(21, platform::scan_code_of('u'));  // Ctrl+U: no line kill either
  namespace scan = platform::scan;
  const std::uint8_t f10 = scan::f1 + 9;
  for (const std::uint8_t key :
       {scan::up, scan::down, scan::left, scan::right, scan::home, scan::end, scan::insert,
        scan::del, scan::page_up, scan::page_down, scan::f1, f10, scan::f11, scan::f12}) {
    f.keys.press(0, key);
  }
  f.keys.press('q', platform::scan_code_of('q'), platform::control_key::left_alt);
  f.keys.press(0, platform::scan::left_shift);  // alone
  f.keys.push({platform::InputEvent::Type::other, true, 'z', 0, 0});
  f.keys.type("5");
  f.enter();
  EXPECT_EQ(f.input.read_line(), "5");
  EXPECT_EQ(f.screen.row_text(0), "5");
}

TEST(ReadLine, StoresAndEchoesHighBytes) {
  Fixture f;
  for (const int c : {127, 128, 0xE9, 255}) f.keys.press(static_cast<std::uint8_t>(c), 0);
  f.enter();
  EXPECT_EQ(f.input.read_line(), "\x7F\x80\xE9\xFF");
  EXPECT_EQ(f.screen.row_text(0), "\x7F\x80\xE9\xFF");
}

TEST(ReadLine, GivesTheEmptyLineAtOnceWithoutConsoleInput) {
  Fixture f;
  console::LineInput input(f.keys, platform::invalid_handle, f.output, f.buffer);
  f.keys.type("123");
  EXPECT_EQ(input.read_line(), "");
  EXPECT_EQ(f.screen.cursor().y, 1);
}

TEST(ReadLine, ShowsAHiddenCursorWhileTypingAndHidesItAgain) {
  Fixture f;
  f.screen.shape = {25, false};
  f.output.capture_cursor_shape();
  f.keys.type("1");
  f.enter();
  f.input.read_line();
  EXPECT_EQ(f.screen.shape_sets, 2);
  EXPECT_FALSE(f.screen.shape.visible);
  // Nothing of the first line is left over: the next is shown and hidden
  // the same way.
  f.keys.type("2");
  f.enter();
  f.input.read_line();
  EXPECT_EQ(f.screen.shape_sets, 4);
  EXPECT_FALSE(f.screen.shape.visible);
}

TEST(ReadLine, LeavesAVisibleCursorAlone) {
  Fixture f;
  f.output.capture_cursor_shape();
  f.enter();
  f.input.read_line();
  EXPECT_EQ(f.screen.shape_sets, 0);
}

// Caps Lock correction: character, scan code, state -> character.
struct CapsCase {
  std::uint8_t character;
  std::uint8_t scan;
  std::uint16_t state;
  std::uint8_t expected;
};

class CapsLockTest : public testing::TestWithParam<CapsCase> {};

TEST_P(CapsLockTest, CorrectsTheShiftedCharacter) {
  const CapsCase& c = GetParam();
  EXPECT_EQ(console::correct_caps_lock(c.character, c.scan, c.state), c.expected);
}

constexpr std::uint16_t caps = platform::control_key::caps_lock;
constexpr std::uint16_t shift = platform::control_key::shift;

INSTANTIATE_TEST_SUITE_P(
    Table, CapsLockTest,
    testing::Values(CapsCase{'1', 0x02, caps | shift, '!'}, CapsCase{'!', 0x02, caps, '1'},
                    CapsCase{'2', 0x03, caps | shift, '@'}, CapsCase{'/', 0x35, caps | shift, '?'},
                    CapsCase{'"', 0x28, caps, '\''}, CapsCase{'1', 0x02, caps, '1'},
                    CapsCase{'!', 0x02, caps | shift, '!'}, CapsCase{'1', 0x02, shift, '1'},
                    CapsCase{'a', 0x1E, caps | shift, 'a'}, CapsCase{'x', 0x02, caps | shift, 'x'},
                    CapsCase{'~', 0x29, caps, '`'}, CapsCase{'|', 0x2B, caps, '\\'}));

// The keys that the correction knows, written out here rather than taken
// from the code: scan code, unshifted and shifted character.
struct ShiftKey {
  std::uint8_t scan;
  std::uint8_t unshifted;
  std::uint8_t shifted;
};

constexpr ShiftKey shift_keys[] = {
    {0x02, '1', '!'},  {0x03, '2', '@'}, {0x04, '3', '#'},  {0x05, '4', '$'}, {0x06, '5', '%'},
    {0x07, '6', '^'},  {0x08, '7', '&'}, {0x09, '8', '*'},  {0x0A, '9', '('}, {0x0B, '0', ')'},
    {0x0C, '-', '_'},  {0x0D, '=', '+'}, {0x1A, '[', '{'},  {0x1B, ']', '}'}, {0x27, ';', ':'},
    {0x28, '\'', '"'}, {0x29, '`', '~'}, {0x2B, '\\', '|'}, {0x33, ',', '<'}, {0x34, '.', '>'},
    {0x35, '/', '?'},
};

TEST(CapsLockTable, EveryKeyIsCorrectedBothWays) {
  for (const ShiftKey& key : shift_keys) {
    SCOPED_TRACE(testing::Message() << "scan code " << int{key.scan});
    // The inverted character is put back to what Shift asks for.
    EXPECT_EQ(console::correct_caps_lock(key.unshifted, key.scan, caps | shift), key.shifted);
    EXPECT_EQ(console::correct_caps_lock(key.shifted, key.scan, caps), key.unshifted);
    // A character that is already right stays.
    EXPECT_EQ(console::correct_caps_lock(key.shifted, key.scan, caps | shift), key.shifted);
    EXPECT_EQ(console::correct_caps_lock(key.unshifted, key.scan, caps), key.unshifted);
    // Without Caps Lock nothing changes.
    EXPECT_EQ(console::correct_caps_lock(key.unshifted, key.scan, shift), key.unshifted);
    EXPECT_EQ(console::correct_caps_lock(key.shifted, key.scan, 0), key.shifted);
  }
}

TEST(CapsLockTable, KeysOutsideTheTableAreLeftAlone) {
  for (int scan = 0; scan < 256; ++scan) {
    const bool listed = std::any_of(std::begin(shift_keys), std::end(shift_keys),
                                    [&](const ShiftKey& key) { return key.scan == scan; });
    if (listed) continue;
    for (const ShiftKey& key : shift_keys) {
      const auto code = static_cast<std::uint8_t>(scan);
      EXPECT_EQ(console::correct_caps_lock(key.unshifted, code, caps | shift), key.unshifted)
          << "scan code " << scan;
      EXPECT_EQ(console::correct_caps_lock(key.shifted, code, caps), key.shifted)
          << "scan code " << scan;
    }
  }
}

TEST(ReadLine, AppliesTheCapsLockCorrection) {
  Fixture f;
  f.keys.press('1', platform::scan_code_of('1'), caps | shift);
  f.keys.press('#', platform::scan_code_of('3'), caps);
  f.enter();
  EXPECT_EQ(f.input.read_line(), "!3");
}

TEST(ReadLine, EscapeWithCapsLockIsIgnoredToo) {
  Fixture f;
  f.keys.press(0, platform::scan::escape, caps);
  f.keys.type("7");
  f.enter();
  EXPECT_EQ(f.input.read_line(), "7");
}

TEST(ReadLine, TypeAheadBecomesPartOfTheLine) {
  Fixture f;
  f.keys.type("98");
  f.enter();
  f.keys.type("ignored after Enter");
  EXPECT_EQ(f.input.read_line(), "98");
  EXPECT_FALSE(f.keys.events.empty());
}

}  // namespace
