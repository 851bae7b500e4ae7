#include "console/console_output.h"

#include <algorithm>
#include <array>
#include <string>

#include "console/number_format.h"

namespace console {

namespace {

constexpr std::size_t staging_cells = 256;
constexpr std::size_t max_piece = 255;
constexpr std::uint32_t default_cursor_size = 10;

}  // namespace

ConsoleOutput::ConsoleOutput(platform::Screen& screen, platform::Handle output,
                             platform::Handle standard_output)
    : screen_(screen), output_(output), standard_output_(standard_output) {}

bool ConsoleOutput::read_geometry(platform::ScreenInfo& info) {
  if (!screen_.get_screen_info(output_, info)) return false;
  if (info.width <= 0 || info.height <= 0) return false;
  // A cursor outside the buffer would leave no room in its row; keep it in.
  info.cursor.x = std::clamp(info.cursor.x, 0, info.width - 1);
  info.cursor.y = std::clamp(info.cursor.y, 0, info.height - 1);
  return true;
}

void ConsoleOutput::put_text(std::string_view text) {
  if (text.empty()) return;
  write_cells(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

void ConsoleOutput::write_cells(const std::uint8_t* bytes, std::size_t count) {
  put_cells(bytes, count);
  // Told once the cells are there: a screen that draws the line again in
  // the middle of the write then draws it as it was before.
  if (line_length_ < line_.size()) {
    const std::size_t kept = std::min(count, line_.size() - line_length_);
    std::copy_n(bytes, kept, line_.begin() + static_cast<std::ptrdiff_t>(line_length_));
  }
  line_length_ += count;
  note_line();
}

void ConsoleOutput::erase_cell() {
  // Told before the blank goes there, which is no part of the line.
  if (line_length_ > 0) --line_length_;
  note_line();
  const std::uint8_t blank = ' ';
  put_cells(&blank, 1);
}

void ConsoleOutput::note_line() {
  screen_.note_line(output_, line_.data(), std::min(line_length_, line_.size()));
}

void ConsoleOutput::put_cells(const std::uint8_t* bytes, std::size_t count) {
  platform::ScreenInfo info;
  if (!read_geometry(info)) return;
  const int width = info.width;
  const int height = info.height;
  int x = info.cursor.x;
  int y = info.cursor.y;

  std::array<platform::Cell, staging_cells> staging;
  std::size_t done = 0;
  while (done < count) {
    if (owed_scroll_) {
      owed_scroll_ = false;
      scroll_up();
    }
    const std::size_t room = static_cast<std::size_t>(width - x);
    const std::size_t piece = std::min({count - done, room, max_piece});
    for (std::size_t i = 0; i < piece; ++i) {
      staging[i] = platform::Cell{bytes[done + i], text_attribute};
    }
    // Console failures stay invisible: the text goes on as if written.
    static_cast<void>(screen_.write_cells(output_, staging.data(), static_cast<int>(piece),
                                          platform::Coord{x, y}));
    done += piece;
    x += static_cast<int>(piece);
    if (x == width) {
      x = 0;
      if (y + 1 == height) {
        owed_scroll_ = true;
      } else {
        ++y;
      }
    }
  }
  const bool owed = owed_scroll_;
  set_cursor(x + 1, y + 1);
  owed_scroll_ = owed;
}

void ConsoleOutput::scroll_up() {
  platform::ScreenInfo info;
  if (!read_geometry(info)) return;
  // Console failures stay invisible: a scroll that fails is not retried.
  static_cast<void>(
      screen_.scroll_up(output_, info.width, info.height, platform::Cell{' ', text_attribute}));
}

void ConsoleOutput::end_line() {
  move_to_next_row();
  // The line is finished only now: a screen that draws it again before the
  // move draws it whole.
  line_length_ = 0;
  note_line();
}

void ConsoleOutput::move_to_next_row() {
  platform::ScreenInfo info;
  if (!read_geometry(info)) return;
  if (info.cursor.y + 1 != info.height) {
    set_cursor(1, info.cursor.y + 2);
    return;
  }
  if (owed_scroll_) {
    owed_scroll_ = false;
    scroll_up();
  }
  scroll_up();
  set_cursor(1, info.cursor.y + 1);
}

void ConsoleOutput::set_cursor(int column, int row) {
  platform::ScreenInfo info;
  if (read_geometry(info)) {
    if (column < 1 || column > info.width) column = info.cursor.x + 1;
    if (row < 1 || row > info.height) row = info.cursor.y + 1;
    // Console failures stay invisible: the cursor stays where it is.
    static_cast<void>(screen_.set_cursor_position(output_, platform::Coord{column - 1, row - 1}));
  }
  owed_scroll_ = false;
}

void ConsoleOutput::put_number(double value) {
  const NumberText text = number_text(value, 15);
  put_text(text.view());
}

void ConsoleOutput::alert_sound() {
  screen_.alert_sound();
}

void ConsoleOutput::set_cursor_shape(const platform::CursorShape& shape) {
  // Console failures stay invisible: the cursor keeps its shape.
  static_cast<void>(screen_.set_cursor_shape(output_, shape));
}

void ConsoleOutput::capture_cursor_shape() {
  if (screen_.get_cursor_shape(output_, saved_shape_) && saved_shape_.size != 0) return;
  if (screen_.get_cursor_shape(standard_output_, saved_shape_) && saved_shape_.size != 0) return;
  saved_shape_ = platform::CursorShape{default_cursor_size, true};
  // Console failures stay invisible: the default shape is kept all the same.
  static_cast<void>(screen_.set_cursor_shape(output_, saved_shape_));
}

}  // namespace console
