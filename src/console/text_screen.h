#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include "platform/screen.h"

namespace console {

// The screen buffer when there is no console at all (neither standard output
// nor standard error is one, as in a scheduled run): one row, wider than any
// text, whose contents leave as one line of plain text when the row scrolls
// away. The console output's rules run on it unchanged, so every row that a
// console would show becomes one line, with the same text and without
// cursor moves, colours or escape sequences; a failed run thus explains
// itself in a log.
class TextScreen final : public platform::Screen {
 public:
  static constexpr int width = std::numeric_limits<int>::max();

  // `system` writes the lines and sounds the alert; it answers the questions
  // about consoles too.
  explicit TextScreen(platform::Screen& system);

  bool is_console(platform::Handle handle) override;
  bool set_console_mode(platform::Handle handle, std::uint32_t mode) override;
  platform::Handle open_console_output() override;
  bool get_screen_info(platform::Handle handle, platform::ScreenInfo& info) override;
  bool write_cells(platform::Handle handle, const platform::Cell* cells, int count,
                   platform::Coord at) override;
  // The row leaves as a line on `handle`, without its trailing blanks; a
  // blank row takes its place.
  bool scroll_up(platform::Handle handle, int width, int height, platform::Cell fill) override;
  bool set_cursor_position(platform::Handle handle, platform::Coord position) override;
  // There is no cursor to show or hide.
  bool get_cursor_shape(platform::Handle handle, platform::CursorShape& shape) override;
  bool set_cursor_shape(platform::Handle handle, const platform::CursorShape& shape) override;
  void alert_sound() override;
  bool write_line(platform::Handle handle, const std::uint8_t* bytes, std::size_t count) override;
  // Lines leave as they scroll away and are never drawn again.
  void note_line(platform::Handle, const std::uint8_t*, std::size_t) override {}

 private:
  platform::Screen& system_;
  // The row's characters up to the last cell written; the cells beyond are
  // blank and not part of the line.
  std::string row_;
  int cursor_x_ = 0;
};

}  // namespace console
