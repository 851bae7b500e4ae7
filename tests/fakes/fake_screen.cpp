/*
 * Keeps a console's cells, cursor and cursor shape in memory and changes them as the screen calls
 * ask. Calls on a handle first check it against `screens` or `inputs` and return false for a
 * foreign one, with the grid unchanged. A request outside the buffer throws std::logic_error
 * instead, so a wrong caller fails its test loudly. Lines of text take another path: write_line
 * stores them by handle and does not touch the cells.
 */
#include "fakes/fake_screen.h"

#include <stdexcept>
#include <utility>

namespace fakes {

FakeScreen::FakeScreen(int width, int height)
    : width_(width), height_(height), cells_(static_cast<std::size_t>(width * height)) {}

bool FakeScreen::mine(platform::Handle handle) {
  return screens.count(handle) != 0;
}

bool FakeScreen::console(platform::Handle handle) {
  return mine(handle) || inputs.count(handle) != 0;
}

bool FakeScreen::is_console(platform::Handle handle) {
  return console(handle);
}

bool FakeScreen::set_console_mode(platform::Handle handle, std::uint32_t mode) {
  // Inputs count here as well as screens, while the calls on cells and cursor accept screens
  // alone.
  if (!console(handle)) return false;
  modes[handle] = mode;
  return true;
}

bool FakeScreen::get_screen_info(platform::Handle handle, platform::ScreenInfo& info) {
  if (!mine(handle)) return false;
  info = platform::ScreenInfo{width_, height_, cursor_};
  return true;
}

bool FakeScreen::write_cells(platform::Handle handle, const platform::Cell* cells, int count,
                             platform::Coord at) {
  if (!mine(handle)) return false;
  ++writes;
  written.insert(handle);
  // A real console would clip; the layer above must never ask for it.
  if (count < 1 || at.x < 0 || at.y < 0 || at.y >= height_ || at.x + count > width_) {
    throw std::logic_error("write outside the screen buffer");
  }
  for (int i = 0; i < count; ++i) {
    // Cells lie row by row: at width 80, column 3 of row 2 is index 163.
    cells_[static_cast<std::size_t>(at.y * width_ + at.x + i)] = cells[i];
  }
  return true;
}

bool FakeScreen::scroll_up(platform::Handle handle, int width, int height, platform::Cell fill) {
  if (!mine(handle)) return false;
  ++scrolls;
  if (width != width_ || height != height_) throw std::logic_error("scroll of another size");
  // Rows move from the top down, so each row is read before the next round overwrites it. With a
  // height of 1 nothing moves and the row is just filled.
  for (int y = 1; y < height_; ++y) {
    for (int x = 0; x < width_; ++x) {
      cells_[static_cast<std::size_t>((y - 1) * width_ + x)] =
          cells_[static_cast<std::size_t>(y * width_ + x)];
    }
  }
  for (int x = 0; x < width_; ++x)
    cells_[static_cast<std::size_t>((height_ - 1) * width_ + x)] = fill;
  return true;
}

bool FakeScreen::set_cursor_position(platform::Handle handle, platform::Coord position) {
  if (!mine(handle)) return false;
  if (position.x < 0 || position.y < 0 || position.x >= width_ || position.y >= height_) {
    throw std::logic_error("cursor outside the screen buffer");
  }
  cursor_ = position;
  return true;
}

bool FakeScreen::get_cursor_shape(platform::Handle handle, platform::CursorShape& out) {
  if (!mine(handle)) return false;
  out = shape;
  return true;
}

bool FakeScreen::set_cursor_shape(platform::Handle handle, const platform::CursorShape& in) {
  if (!mine(handle)) return false;
  ++shape_sets;
  shape = in;
  return true;
}

void FakeScreen::alert_sound() {
  ++beeps;
}

bool FakeScreen::write_line(platform::Handle handle, const std::uint8_t* bytes, std::size_t count) {
  if (handle == platform::invalid_handle) return false;
  // Counted before either refusal, so the numbers in failing_lines include failed attempts: {2}
  // refuses the second try and lets the third through.
  const std::size_t attempt = ++line_attempts[handle];
  if (const auto failing = failing_lines.find(handle);
      failing != failing_lines.end() && failing->second.count(attempt) != 0) {
    return false;
  }
  // A refusal above does not use up room. With room for 2, two lines are taken and later ones
  // fail.
  if (const auto room = line_room.find(handle); room != line_room.end()) {
    if (room->second == 0) return false;
    --room->second;
  }
  // The count sets the length, so zero bytes inside a line are kept.
  lines[handle].emplace_back(reinterpret_cast<const char*>(bytes), count);
  return true;
}

void FakeScreen::note_line(platform::Handle handle, const std::uint8_t* bytes, std::size_t count) {
  if (!mine(handle)) return;
  // The old line must move out before the assignment below replaces it.
  line_before = std::move(line);
  line.assign(reinterpret_cast<const char*>(bytes), count);
}

std::string FakeScreen::row_text(int y) const {
  std::string text;
  for (int x = 0; x < width_; ++x) text += static_cast<char>(cell(x, y).character);
  const std::size_t last = text.find_last_not_of(' ');
  // A row of blanks has no last character and gives an empty string; "ab" followed by blanks has
  // its last at 1 and gives 2 characters.
  return last == std::string::npos ? std::string{} : text.substr(0, last + 1);
}

const platform::Cell& FakeScreen::cell(int x, int y) const {
  // at() throws std::out_of_range for an index beyond the grid.
  return cells_.at(static_cast<std::size_t>(y * width_ + x));
}

void FakeScreen::fill(platform::Cell cell) {
  for (platform::Cell& c : cells_) c = cell;
}

}  // namespace fakes
