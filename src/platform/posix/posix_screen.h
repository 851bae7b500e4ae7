#pragma once

#include <cstdint>
#include <optional>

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
class PosixScreen final : public Screen {
 public:
  // How long the cursor report may take before the fallback is used.
  static constexpr int cursor_reply_ms = 200;

  explicit PosixScreen(PosixTerminal& terminal) : terminal_(terminal) {}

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

  std::optional<Target> begin(Handle handle);
  void learn_cursor(int fd, Size size);
  bool finish(const Target& target, Handle handle, vt::TerminalOutput& out);
  void put_cells(vt::TerminalOutput& out, const Cell* cells, int count, Coord at) const;

  PosixTerminal& terminal_;
  bool cursor_known_ = false;
  std::uint32_t seen_changes_ = 0;
  Coord cursor_;
  CursorShape shape_{25, true};
  Handle last_handle_ = invalid_handle;
};

}  // namespace platform::posix
