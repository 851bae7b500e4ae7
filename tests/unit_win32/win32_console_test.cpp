/*
 * Runs the Win32 screen and key classes against a real console and checks the results through
 * direct Windows calls, so that the classes are not checked only against themselves. The screen
 * tests write to a private buffer and read its cells back. The key tests push records through one
 * handle and read them through another on the same input buffer. A pipe stands in for redirected
 * output, where rows are written as lines.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input_records.h"
#include "platform/win32/win32_keys.h"
#include "platform/win32/win32_screen.h"

// These tests need a real console; under Wine the test runner starts them on
// a pseudo-terminal so that Wine attaches one.

namespace {

using win32_tests::key_record;

using platform::Cell;
using platform::Coord;
using platform::Handle;
using platform::InputEvent;
using platform::win32::native_handle;
using platform::win32::seam_handle;
using platform::win32::UniqueHandle;

// A screen buffer of the test's own: it is never made the active one, so the
// writes do not reach the terminal, and its contents can be read back.
class Win32ConsoleScreen : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests can rely on the handle and
  // the size.
  void SetUp() override {
    buffer_.reset(CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                            CONSOLE_TEXTMODE_BUFFER, nullptr));
    ASSERT_TRUE(buffer_.valid()) << "no console: error " << GetLastError();
    CONSOLE_SCREEN_BUFFER_INFO info{};
    ASSERT_TRUE(GetConsoleScreenBufferInfo(buffer_.get(), &info));
    width_ = info.dwSize.X;
    height_ = info.dwSize.Y;
    // The tests need this much room: the longest text covers columns 3 to 8, and row 2 is written
    // to.
    ASSERT_GE(width_, 10);
    ASSERT_GE(height_, 3);
  }

  Handle handle() const { return seam_handle(buffer_.get()); }

  // Reads one whole row, as characters with their attributes. The region is not const because
  // Windows writes back the part that it really read.
  std::vector<CHAR_INFO> read_row(int row) const {
    std::vector<CHAR_INFO> cells(static_cast<std::size_t>(width_));
    SMALL_RECT region{0, static_cast<SHORT>(row), static_cast<SHORT>(width_ - 1),
                      static_cast<SHORT>(row)};
    // A fatal assertion needs a function that returns void, so a failed read is only recorded here
    // and the cells stay zero.
    EXPECT_TRUE(ReadConsoleOutputA(buffer_.get(), cells.data(),
                                   COORD{static_cast<SHORT>(width_), 1}, COORD{0, 0}, &region));
    return cells;
  }

  static std::vector<Cell> cells_of(const std::string& text, std::uint16_t attribute) {
    std::vector<Cell> cells;
    for (const char c : text) cells.push_back(Cell{static_cast<std::uint8_t>(c), attribute});
    return cells;
  }

  platform::win32::Win32Screen screen_;
  UniqueHandle buffer_;
  int width_ = 0;
  int height_ = 0;
};

// AsciiChar is a plain char and may be signed; without the cast a byte such as 0xE9 would come out
// negative and match no unsigned value.
std::uint8_t byte_of(const CHAR_INFO& cell) {
  return static_cast<std::uint8_t>(cell.Char.AsciiChar);
}

TEST_F(Win32ConsoleScreen, ReportsGeometryAndCursor) {
  ASSERT_TRUE(screen_.set_cursor_position(handle(), Coord{7, 2}));
  platform::ScreenInfo info;
  ASSERT_TRUE(screen_.get_screen_info(handle(), info));
  EXPECT_EQ(info.width, width_);
  EXPECT_EQ(info.height, height_);
  EXPECT_EQ(info.cursor.x, 7);
  EXPECT_EQ(info.cursor.y, 2);
}

// The CR, LF and tab in the first text have to land in cells like letters, without moving the
// position. The cases use different rows, so the columns outside a text must still hold the blanks
// of the new buffer.
TEST_F(Win32ConsoleScreen, WritesCellsWithTheirAttributesAndNothingElse) {
  struct Case {
    const char* what;
    int x;
    int y;
    std::string text;
  };
  const Case cases[] = {
      {"inside a row", 3, 1, "Ab\r\n\t\xE9"},
      {"up to the last column", width_ - 4, 2, "edge"},
      {"one cell at the left edge", 0, 0, "Z"},
  };
  std::uint16_t attribute = 0x1E;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<Cell> cells = cells_of(c.text, attribute);
    ASSERT_TRUE(screen_.write_cells(handle(), cells.data(), static_cast<int>(cells.size()),
                                    Coord{c.x, c.y}));
    const std::vector<CHAR_INFO> row = read_row(c.y);
    for (int x = 0; x < width_; ++x) {
      const int offset = x - c.x;
      if (offset >= 0 && offset < static_cast<int>(c.text.size())) {
        EXPECT_EQ(byte_of(row[x]), static_cast<std::uint8_t>(c.text[offset])) << "column " << x;
        EXPECT_EQ(row[x].Attributes, attribute) << "column " << x;
      } else {
        EXPECT_EQ(byte_of(row[x]), ' ') << "column " << x;
      }
    }
    // A new attribute for each case, from 0x1E to 0x20, shows that the value passed in is the one
    // stored.
    ++attribute;
  }
}

TEST_F(Win32ConsoleScreen, ScrollMovesRowsUpAndFillsTheBottomRow) {
  // Marks each row with a letter in its first column, starting again at 'a' after 26 rows: row 25
  // gets 'z' and row 26 gets 'a'.
  for (int y = 0; y < height_; ++y) {
    const std::vector<Cell> cells = cells_of(std::string(1, static_cast<char>('a' + y % 26)), 7);
    ASSERT_TRUE(screen_.write_cells(handle(), cells.data(), 1, Coord{0, y}));
  }
  ASSERT_TRUE(screen_.scroll_up(handle(), width_, height_, Cell{' ', 0x17}));
  // Row y must now show the letter of row y + 1. The bottom row has no row below it and is checked
  // on its own.
  for (int y = 0; y + 1 < height_; ++y) {
    const std::vector<CHAR_INFO> row = read_row(y);
    EXPECT_EQ(byte_of(row[0]), 'a' + (y + 1) % 26) << "row " << y;
  }
  for (const CHAR_INFO& cell : read_row(height_ - 1)) {
    EXPECT_EQ(byte_of(cell), ' ');
    EXPECT_EQ(cell.Attributes, 0x17);
  }
}

TEST_F(Win32ConsoleScreen, CursorShapeRoundTrips) {
  // Windows takes cursor sizes from 1 to 100, as a percentage of the cell. The hidden shape keeps
  // a size too, and that must come back as well.
  const platform::CursorShape shapes[] = {{50, false}, {25, true}, {100, true}};
  for (const platform::CursorShape& shape : shapes) {
    ASSERT_TRUE(screen_.set_cursor_shape(handle(), shape));
    platform::CursorShape read;
    ASSERT_TRUE(screen_.get_cursor_shape(handle(), read));
    EXPECT_EQ(read.size, shape.size);
    EXPECT_EQ(read.visible, shape.visible);
  }
}

TEST_F(Win32ConsoleScreen, ConsoleModeOnlyOnConsoles) {
  EXPECT_TRUE(screen_.is_console(handle()));
  EXPECT_TRUE(screen_.set_console_mode(handle(), ENABLE_PROCESSED_OUTPUT));
  DWORD mode = 0;
  // The mode is read back from Windows itself, not through the class under test.
  ASSERT_TRUE(GetConsoleMode(buffer_.get(), &mode));
  EXPECT_EQ(mode, static_cast<DWORD>(ENABLE_PROCESSED_OUTPUT));

  // NUL is a character device, as a console is, but it has no console mode. A check by file type
  // alone would take it for a console.
  UniqueHandle file(CreateFileA("NUL", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(file.valid());
  EXPECT_FALSE(screen_.is_console(seam_handle(file.get())));
  platform::ScreenInfo info;
  EXPECT_FALSE(screen_.get_screen_info(seam_handle(file.get()), info));
}

// Without a console the rows go to a file or pipe as lines: the bytes as
// they are (they are in the console's code page already) and CR LF.
TEST(Win32TextLine, WritesTheBytesAndTheLineEndToAPipe) {
  // Both rows are written before anything is read. That works on one thread because their 16 bytes
  // fit in the pipe's buffer.
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 0));
  UniqueHandle reader(read_end);
  UniqueHandle writer(write_end);
  platform::win32::Win32Screen screen;
  const std::string row("Error 57\x82\x1b\x80\xff", 12);
  ASSERT_TRUE(screen.write_line(seam_handle(writer.get()),
                                reinterpret_cast<const std::uint8_t*>(row.data()), row.size()));
  // An empty row may come with a null pointer and still gives its CR LF.
  ASSERT_TRUE(screen.write_line(seam_handle(writer.get()), nullptr, 0));
  // The write end has to be closed before the loop: while it is open, ReadFile would wait for more
  // bytes and never report the end.
  writer.reset();
  std::string text;
  char buffer[64];
  DWORD got = 0;
  while (ReadFile(reader.get(), buffer, sizeof buffer, &got, nullptr) != FALSE && got > 0) {
    text.append(buffer, got);
  }
  EXPECT_EQ(text, row + "\r\n\r\n");
}

// The console input buffer, filled by the test through a second handle that
// may write to it.
class Win32ConsoleKeys : public ::testing::Test {
 protected:
  // The flush drops events that were already waiting in the console, which would otherwise come
  // ahead of the pushed ones.
  void SetUp() override {
    input_ = keys_.open_console_input();
    ASSERT_NE(input_, platform::invalid_handle) << "no console: error " << GetLastError();
    writer_.reset(CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                              nullptr));
    ASSERT_TRUE(writer_.valid());
    ASSERT_TRUE(FlushConsoleInputBuffer(writer_.get()));
  }
  // This runs even when SetUp fails, so input_ starts as invalid_handle to show that there is
  // nothing to close.
  void TearDown() override {
    if (input_ != platform::invalid_handle) keys_.close_console_input(input_);
  }

  // The assertions leave only this function; the calling test goes on after a failure.
  void push(const std::vector<INPUT_RECORD>& records) {
    DWORD written = 0;
    ASSERT_TRUE(WriteConsoleInputA(writer_.get(), records.data(),
                                   static_cast<DWORD>(records.size()), &written));
    ASSERT_EQ(written, records.size());
  }

  platform::win32::Win32Keys keys_;
  Handle input_ = platform::invalid_handle;
  UniqueHandle writer_;
};

// An event that is not a key, to show that such events are reported as other and keep their place
// in the queue.
INPUT_RECORD focus() {
  INPUT_RECORD record{};
  record.EventType = FOCUS_EVENT;
  record.Event.FocusEvent.bSetFocus = TRUE;
  return record;
}

TEST_F(Win32ConsoleKeys, PeekLeavesEventsAndTakeRemovesThemInOrder) {
  InputEvent event;
  // The buffer was just flushed, so a peek finds nothing and must return without waiting.
  EXPECT_FALSE(keys_.peek_event(input_, event));

  push({key_record(true, 'z', 0x2C, 0x80), focus(), key_record(false, 'z', 0x2C, 0x80)});
  ASSERT_TRUE(keys_.wait_event(input_));

  struct Expected {
    InputEvent::Type type;
    bool key_down;
    std::uint8_t character;
  };
  const Expected expected[] = {{InputEvent::Type::key, true, 'z'},
                               {InputEvent::Type::other, false, 0},
                               {InputEvent::Type::key, false, 'z'}};
  for (const Expected& e : expected) {
    // The second look must give the same event, since only take_event removes it. The same event
    // object is used throughout, so the focus event also has to reset the key_down and character
    // left by the 'z' before it.
    for (int look = 0; look < 2; ++look) {
      ASSERT_TRUE(keys_.peek_event(input_, event));
      EXPECT_EQ(event.type, e.type);
      EXPECT_EQ(event.key_down, e.key_down);
      EXPECT_EQ(event.character, e.character);
    }
    if (e.type == InputEvent::Type::key) {
      EXPECT_EQ(event.scan_code, 0x2C);
      EXPECT_EQ(event.control_state, 0x80);
    }
    keys_.take_event(input_);
  }
  EXPECT_FALSE(keys_.peek_event(input_, event));
}

}  // namespace
