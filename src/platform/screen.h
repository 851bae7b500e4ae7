#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/handle.h"

namespace platform {

// Console modes (SetConsoleMode). An input mode of none takes the keys as
// they are: no processed input, no line input and no echo.
namespace console_mode {
inline constexpr std::uint32_t none = 0;
inline constexpr std::uint32_t processed_output = 0x0001;
inline constexpr std::uint32_t wrap_at_end_of_line = 0x0002;
}  // namespace console_mode

// One character cell of the screen buffer: a byte of the output code page and
// its attribute (background * 16 + foreground).
struct Cell {
  std::uint8_t character = ' ';
  std::uint16_t attribute = 7;
};

// A 0-based position in the screen buffer.
struct Coord {
  int x = 0;
  int y = 0;
};

// What the screen-buffer query reports: the buffer size and the cursor.
struct ScreenInfo {
  int width = 0;
  int height = 0;
  Coord cursor;
};

struct CursorShape {
  std::uint32_t size = 0;  // percent of a cell
  bool visible = false;
};

// The screen side of the console, one primitive per console call. The
// policy (wrap, owed scroll, when to scroll) lives in console/, not here.
class Screen {
 public:
  virtual ~Screen() = default;

  // True when the handle is a console screen (GetConsoleMode succeeds).
  [[nodiscard]] virtual bool is_console(Handle handle) = 0;
  // Sets the console_mode flags of a screen or input handle.
  [[nodiscard]] virtual bool set_console_mode(Handle handle, std::uint32_t mode) = 0;

  // The console's own screen ("CONOUT$"; on a terminal, the controlling
  // terminal), for a dialogue whose keys come from the console while
  // neither standard output nor standard error is one. invalid_handle when
  // there is none. The backend owns it.
  [[nodiscard]] virtual Handle open_console_output() = 0;

  [[nodiscard]] virtual bool get_screen_info(Handle handle, ScreenInfo& info) = 0;

  // Writes `count` cells into row `at.y` from column `at.x` on. The caller
  // never passes more cells than fit into the row.
  [[nodiscard]] virtual bool write_cells(Handle handle, const Cell* cells, int count, Coord at) = 0;

  // Moves rows 1..height-1 of a buffer of the given size up by one; row 0 is
  // lost and the bottom row is filled with `fill`.
  [[nodiscard]] virtual bool scroll_up(Handle handle, int width, int height, Cell fill) = 0;

  [[nodiscard]] virtual bool set_cursor_position(Handle handle, Coord position) = 0;
  [[nodiscard]] virtual bool get_cursor_shape(Handle handle, CursorShape& shape) = 0;
  [[nodiscard]] virtual bool set_cursor_shape(Handle handle, const CursorShape& shape) = 0;

  // The system's default alert sound.
  virtual void alert_sound() = 0;

  // Writes `count` bytes of the output code page as one line of plain text,
  // line end included, to a standard handle taken as a stream (a file, a
  // pipe, or a console that takes the text as it comes): no cells, no
  // cursor, no escape sequences. Each byte stands for the glyph that a
  // console shows for it.
  [[nodiscard]] virtual bool write_line(Handle handle, const std::uint8_t* bytes,
                                        std::size_t count) = 0;

  // The line that the cells of `handle` are showing, as the dialogue means
  // it: what was written since the last line end (the prompt) and the typed
  // text after it, without what Backspace took back; `count` bytes of the
  // output code page, each one cell. Told after every change. A screen whose
  // picture can go stale (a terminal, after a stop or a resize) draws the
  // line again from this; a console keeps its own cells and needs nothing.
  virtual void note_line(Handle handle, const std::uint8_t* bytes, std::size_t count) = 0;

  // True once cells that were handed over could not be shown, after
  // whatever retry the backend makes (a write that the terminal refused):
  // a row is not shown whole. Plain lines do not count: a log that takes
  // none costs the run nothing. A screen whose calls cannot fail so answers
  // false.
  [[nodiscard]] virtual bool output_lost() { return false; }
};

}  // namespace platform
