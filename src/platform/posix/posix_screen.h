#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/posix/posix_terminal.h"
#include "platform/screen.h"

namespace platform::vt {
class TerminalOutput;
}  // namespace platform::vt

namespace platform::posix {

// The screen buffer of a terminal is its window: the size is asked of the
// terminal at every call, the cursor only when it may have moved behind the
// program's back (a report costs a round trip): before the first output, and
// after a resize (the terminal may move the contents) or a stop (the shell
// wrote meanwhile). Otherwise it is kept here, since every move of it goes
// through this class.
//
// It also keeps the cells it wrote in each row of the window, so that the
// line being typed (the prompt and the typed text, over as many rows as it
// has wrapped to) can be drawn again on a fresh row when the job comes back
// to the foreground, as line editors do: the shell wrote its own lines there
// meanwhile.
class PosixScreen final : public Screen {
 public:
  explicit PosixScreen(PosixTerminal& terminal);
  ~PosixScreen() override;
  PosixScreen(const PosixScreen&) = delete;
  PosixScreen& operator=(const PosixScreen&) = delete;

  bool is_console(Handle handle) override;
  bool set_console_mode(Handle handle, std::uint32_t mode) override;
  bool get_screen_info(Handle handle, ScreenInfo& info) override;
  bool write_cells(Handle handle, const Cell* cells, int count, Coord at) override;
  bool scroll_up(Handle handle, int width, int height, Cell fill) override;
  bool set_cursor_position(Handle handle, Coord position) override;
  bool get_cursor_shape(Handle handle, CursorShape& shape) override;
  bool set_cursor_shape(Handle handle, const CursorShape& shape) override;
  void alert_sound() override;
  // In posix_text_line.cpp: no terminal is involved.
  bool write_line(Handle handle, const std::uint8_t* bytes, std::size_t count) override;

 private:
  struct Size {
    int width = 0;
    int height = 0;
  };

  // The terminal behind `handle`, and its size, once the cursor is known.
  struct Target {
    int fd = -1;
    Size size;
  };

  // A row of the window as this program wrote it: its cells, and whether
  // its last column was written (the row's text runs on in the next row).
  struct Row {
    std::vector<Cell> cells;
    bool full = false;
  };

  std::optional<Target> begin(Handle handle);
  void see_to_changes(int fd, Size size);
  // Asks where the cursor is; false when the fallback had to be taken.
  bool learn_cursor(int fd, Size size);
  static Size window_size(int fd);
  void redraw_line(int fd, Size size);
  bool finish(const Target& target, Handle handle, vt::TerminalOutput& out);
  void put_cells(vt::TerminalOutput& out, const Cell* cells, int count, Coord at, int width);
  void forget_rows(Size size);
  void note_cells(const Cell* cells, int count, Coord at);
  void note_scroll(Cell fill);

  PosixTerminal& terminal_;
  bool cursor_known_ = false;
  std::uint32_t seen_changes_ = 0;
  std::uint32_t seen_continues_ = 0;
  Coord cursor_;
  CursorShape shape_{25, true};
  Handle last_handle_ = invalid_handle;
  Size rows_size_;
  std::vector<Row> rows_;
  bool wrap_held_ = false;
};

}  // namespace platform::posix
