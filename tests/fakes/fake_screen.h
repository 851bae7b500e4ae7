#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/screen.h"

namespace fakes {

// An in-memory console screen buffer: a grid of cells and a cursor. Every handle in `screens` shows
// this one buffer, as the standard output and standard error of one console do; a handle in
// `inputs` is a console input, whose mode alone can be read and set. Calls
// on any other handle fail, as they do on a file or pipe.
class FakeScreen final : public platform::Screen {
 public:
  static constexpr platform::Handle console_handle = 11;

  FakeScreen(int width, int height);

  bool is_console(platform::Handle handle) override;
  bool set_console_mode(platform::Handle handle, std::uint32_t mode) override;
  platform::Handle open_console_output() override { return console_output; }
  bool get_screen_info(platform::Handle handle, platform::ScreenInfo& info) override;
  bool write_cells(platform::Handle handle, const platform::Cell* cells, int count,
                   platform::Coord at) override;
  bool scroll_up(platform::Handle handle, int width, int height, platform::Cell fill) override;
  bool set_cursor_position(platform::Handle handle, platform::Coord position) override;
  bool get_cursor_shape(platform::Handle handle, platform::CursorShape& shape) override;
  bool set_cursor_shape(platform::Handle handle, const platform::CursorShape& shape) override;
  void alert_sound() override;
  bool write_line(platform::Handle handle, const std::uint8_t* bytes, std::size_t count) override;
  void note_line(platform::Handle handle, const std::uint8_t* bytes, std::size_t count) override;
  bool output_lost() override { return lost_output; }

  // The characters of a row, with trailing blanks removed.
  std::string row_text(int y) const;
  const platform::Cell& cell(int x, int y) const;
  platform::Coord cursor() const { return cursor_; }
  void place_cursor(platform::Coord at) { cursor_ = at; }
  void fill(platform::Cell cell);

  int width() const { return width_; }
  int height() const { return height_; }

  std::set<platform::Handle> screens{console_handle};
  std::set<platform::Handle> inputs;
  // What the console's own screen opens as: none unless a test gives one.
  platform::Handle console_output = platform::invalid_handle;

  // Set to play a screen that did not take some cells it was given.
  bool lost_output = false;
  int writes = 0;
  int scrolls = 0;
  int beeps = 0;
  // The last mode set on each handle, and the handles that cells went to.
  std::map<platform::Handle, std::uint32_t> modes;
  std::set<platform::Handle> written;
  // The lines of text written to each handle, in order, each without its
  // line end.
  std::map<platform::Handle, std::vector<std::string>> lines;
  // How many more lines a handle takes before its line writes fail, as on
  // a full disk; a handle not named here takes every line.
  std::map<platform::Handle, std::size_t> line_room;
  // Line writes to a handle, counted from 1, that fail by themselves while
  // those after them are taken, as on an output that refused one write.
  std::map<platform::Handle, std::set<std::size_t>> failing_lines;
  // The line writes tried on each handle, failed ones included.
  std::map<platform::Handle, std::size_t> line_attempts;
  platform::CursorShape shape{25, true};
  int shape_sets = 0;
  // The line as the dialogue noted it last, on a console handle, and the
  // one noted before that (what a line end leaves behind).
  std::string line;
  std::string line_before;

 private:
  bool mine(platform::Handle handle);
  bool console(platform::Handle handle);

  int width_;
  int height_;
  platform::Coord cursor_;
  std::vector<platform::Cell> cells_;
};

}  // namespace fakes
