#include "console/text_screen.h"

#include <new>

namespace console {

namespace {

// Longer than every row of the dialogue but the ones that show a long ZIP
// code.
constexpr std::size_t usual_row = 256;

}  // namespace

TextScreen::TextScreen(platform::Screen& system) : system_(system) {
  // Room for the rows up front, so that a run that runs out of memory can
  // still write its last rows (the lines themselves need none).
  try {
    row_.reserve(usual_row);
  } catch (const std::bad_alloc&) {
    // The rows then take their room as they come.
  }
}

bool TextScreen::is_console(platform::Handle handle) {
  return system_.is_console(handle);
}

bool TextScreen::set_console_mode(platform::Handle handle, std::uint32_t mode) {
  return system_.set_console_mode(handle, mode);
}

platform::Handle TextScreen::open_console_output() {
  return system_.open_console_output();
}

bool TextScreen::get_screen_info(platform::Handle, platform::ScreenInfo& info) {
  info = platform::ScreenInfo{width, 1, platform::Coord{cursor_x_, 0}};
  return true;
}

bool TextScreen::write_cells(platform::Handle, const platform::Cell* cells, int count,
                             platform::Coord at) {
  if (cells == nullptr || count < 0 || at.y != 0 || at.x < 0 || at.x > width - count) {
    return false;
  }
  const auto from = static_cast<std::size_t>(at.x);
  const auto end = from + static_cast<std::size_t>(count);
  try {
    if (row_.size() < end) row_.resize(end, ' ');
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (std::size_t i = from; i < end; ++i) row_[i] = static_cast<char>(cells[i - from].character);
  return true;
}

bool TextScreen::scroll_up(platform::Handle handle, int, int, platform::Cell) {
  // Blanks at the row's end show on no screen, and a line has none either:
  // a character erased with Backspace leaves no trace.
  const std::size_t end = row_.find_last_not_of(' ') + 1;
  const bool written =
      system_.write_line(handle, reinterpret_cast<const std::uint8_t*>(row_.data()), end);
  row_.clear();
  return written;
}

bool TextScreen::set_cursor_position(platform::Handle, platform::Coord position) {
  if (position.y != 0 || position.x < 0) return false;
  cursor_x_ = position.x;
  return true;
}

bool TextScreen::get_cursor_shape(platform::Handle, platform::CursorShape&) {
  return false;
}

bool TextScreen::set_cursor_shape(platform::Handle, const platform::CursorShape&) {
  return false;
}

void TextScreen::alert_sound() {
  system_.alert_sound();
}

bool TextScreen::write_line(platform::Handle handle, const std::uint8_t* bytes, std::size_t count) {
  return system_.write_line(handle, bytes, count);
}

}  // namespace console
