#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/screen.h"

namespace console {

// Light grey on black: every cell this program writes or scrolls in.
inline constexpr std::uint16_t text_attribute = 7;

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

  void write_cells(const std::uint8_t* bytes, std::size_t count);
  void scroll_up();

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
  platform::Screen& screen_;
  platform::Handle output_;
  platform::Handle standard_output_;
  bool owed_scroll_ = false;
  platform::CursorShape saved_shape_;
};

}  // namespace console
