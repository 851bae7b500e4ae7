#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/screen.h"

namespace console {

// Light grey on black: every cell this program writes or scrolls in.
inline constexpr std::uint16_t text_attribute = 7;

// How much of the unfinished line the screen is told: a typed line and its
// prompt with room to spare.
inline constexpr std::size_t line_record_capacity = 16 * 1024;

// The dialogue on the screen buffer: cells written at a cursor that this
// layer moves itself, wrapping at the right edge and scrolling at the
// bottom. The console's own text processing plays no part, so control bytes
// in a text show as glyphs and only end_line starts a new row.
class ConsoleOutput {
 public:
  ConsoleOutput(platform::Screen& screen, platform::Handle output,
                platform::Handle standard_output);

  void put_text(std::string_view text);
  void end_line();
  void put_number(double value);
  void alert_sound();

  // True once a row could not be shown whole: the screen did not take the
  // cells it was given.
  bool output_lost() { return screen_.output_lost(); }

  void write_cells(const std::uint8_t* bytes, std::size_t count);
  void scroll_up();

  // For the line input's Backspace, at the cell that it takes back: one
  // blank written there as write_cells writes it, and the line one byte
  // shorter.
  void erase_cell();

  // 1-based column and row; an out-of-range coordinate keeps its current value.
  void set_cursor(int column, int row);

  void capture_cursor_shape();

  // For the line input: the owed scroll and the cursor shape saved at
  // start-up.
  bool scroll_owed() const { return owed_scroll_; }
  void clear_owed_scroll() { owed_scroll_ = false; }
  const platform::CursorShape& saved_cursor_shape() const { return saved_shape_; }
  void set_cursor_shape(const platform::CursorShape& shape);

  // The buffer geometry and cursor; false when the query fails or makes no
  // sense, in which case nothing may be written.
  bool read_geometry(platform::ScreenInfo& info);

 private:
  void put_cells(const std::uint8_t* bytes, std::size_t count);
  void move_to_next_row();
  void note_line();

  platform::Screen& screen_;
  platform::Handle output_;
  platform::Handle standard_output_;
  bool owed_scroll_ = false;
  platform::CursorShape saved_shape_;
  // The unfinished line: every byte written since the last line end, less
  // what Backspace took back; the screen is told of each change (a terminal
  // draws it again after a stop or a resize). A line longer than the record
  // is told up to the record's end.
  std::array<std::uint8_t, line_record_capacity> line_{};
  std::size_t line_length_ = 0;
};

}  // namespace console
