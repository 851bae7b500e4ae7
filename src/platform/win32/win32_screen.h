#pragma once

#include "platform/screen.h"

namespace platform::win32 {

// The console screen buffer behind the screen seam: each primitive is one
// console call, and every cell goes in through WriteConsoleOutputA, so the
// console's own text processing never sees the program's output.
class Win32Screen final : public Screen {
 public:
  Win32Screen() = default;
  ~Win32Screen() override;
  Win32Screen(const Win32Screen&) = delete;
  Win32Screen& operator=(const Win32Screen&) = delete;

  bool is_console(Handle handle) override;
  bool set_console_mode(Handle handle, std::uint32_t mode) override;
  Handle open_console_output() override;
  bool get_screen_info(Handle handle, ScreenInfo& info) override;
  bool write_cells(Handle handle, const Cell* cells, int count, Coord at) override;
  bool scroll_up(Handle handle, int width, int height, Cell fill) override;
  bool set_cursor_position(Handle handle, Coord position) override;
  bool get_cursor_shape(Handle handle, CursorShape& shape) override;
  bool set_cursor_shape(Handle handle, const CursorShape& shape) override;
  void alert_sound() override;
  bool write_line(Handle handle, const std::uint8_t* bytes, std::size_t count) override;
  // The console keeps its cells through a resize and while the program is
  // not in front: nothing is ever drawn again.
  void note_line(Handle, const std::uint8_t*, std::size_t) override {}

 private:
  Handle console_output_ = invalid_handle;
};

}  // namespace platform::win32
