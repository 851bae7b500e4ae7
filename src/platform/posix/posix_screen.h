#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/posix/posix_terminal.h"
#include "platform/screen.h"
#include "platform/vt/terminal_output.h"

namespace platform::posix {

// The screen buffer of a terminal is its window. The terminal is asked
// nothing: the size comes from the window size, and the cursor is known
// because every move of it goes through this class. The first line end
// starts a new row wherever the cursor was; the rows are then taken to end
// on the window's bottom row, which is where they are once they have
// scrolled, and above it otherwise, so that a line feed that the program
// takes for a scroll may only move the cursor down. Every move is relative:
// carriage return, line feed, rows up, a column.
//
// A write that fills the bottom row leaves the console layer owing a
// scroll, with its cursor at the start of that row. Since the bottom row
// cannot be told from the others without asking, the scroll is taken at
// once (carriage return and line feed): the cursor stands at the start of a
// fresh row, never over the text, and the layer's scroll is taken as done
// when it comes. Should the layer move the cursor instead, its positions
// are in rows that have not scrolled yet, and are placed one row higher.
//
// It keeps the line that the dialogue is writing, as the console layer
// notes it (the prompt and the typed text), so that the line can be drawn
// again on a fresh row, whole and wrapped at the window's width, when the
// picture may be stale: after the job was stopped or in the background (the
// shell wrote its own lines meanwhile), after a resize while the line is
// typed (the terminal may have moved, cut or reflowed the rows), and after a
// Backspace that leaves the line's start above the window's top. Every cell
// is drawn in the terminal's own colours: the program's one attribute is 7.
class PosixScreen final : public Screen {
 public:
  // How long a resize must be the last before the line is drawn again for
  // it while keys are waited for: a window dragged to a new size sends many.
  static constexpr int resize_settle_ms = 100;

  explicit PosixScreen(PosixTerminal& terminal);
  ~PosixScreen() override;
  PosixScreen(const PosixScreen&) = delete;
  PosixScreen& operator=(const PosixScreen&) = delete;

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
  // In posix_screen_lines.cpp: no terminal is involved.
  bool write_line(Handle handle, const std::uint8_t* bytes, std::size_t count) override;
  void note_line(Handle handle, const std::uint8_t* bytes, std::size_t count) override;
  bool output_lost() override { return output_lost_; }

 private:
  struct Size {
    int width = 0;
    int height = 0;
    bool operator==(const Size&) const = default;
  };

  std::optional<int> screen_fd(Handle handle);
  std::optional<int> begin(Handle handle);
  bool stale(Size size) const;
  int on_wake();
  bool draw_again(int fd, Size size);
  void take_size(Size size);
  Coord place(Coord at, Coord before);
  Size window_size(int fd);

  void move_to(vt::TerminalOutput& out, Coord target);
  void put_cells(vt::TerminalOutput& out, const Cell* cells, int count, Coord at);
  void put_glyphs(vt::TerminalOutput& out, const std::uint8_t* bytes, int count, Coord at);
  void new_row(vt::TerminalOutput& out);
  vt::TerminalOutput& fresh_output();
  bool flush(int fd, Handle handle, vt::TerminalOutput& out);

  PosixTerminal& terminal_;
  // The output of every operation, in room reserved when the screen is made
  // at start-up: a row reaches the terminal whatever memory is left.
  vt::TerminalOutput output_;
  bool started_ = false;
  Size size_;
  // The handle last found to be a terminal: it stays one.
  Handle known_terminal_ = invalid_handle;
  // The window's size as last asked, and the counts of resizes and of the
  // shell's turns then: only a resize signal says that it changed (and a
  // job is told of none while the shell has the terminal). A failed ask
  // keeps the size last known.
  Size window_{80, 24};
  int asked_fd_ = -1;
  std::uint32_t asked_resizes_ = 0;
  std::uint32_t asked_turns_ = 0;
  // How many rows higher than taken the program's rows may still be in the
  // window: each line feed from the bottom row takes one off. At 0 a line
  // feed there surely scrolls a blank row in.
  int rows_maybe_higher_ = 0;
  // The terminal's own colours are known to be in force.
  bool colours_reset_ = false;
  // A Backspace left the line's start above the window's top, where no move
  // reaches: the line is made afresh at the next wait for keys.
  bool redraw_due_ = false;
  // Where the console layer keeps the cursor, and where the terminal's is,
  // in the same rows. The terminal's column is not known after a write into
  // the last column (a wrap may be deferred) or after a glyph that may be
  // wide; the next move then starts with a carriage return.
  Coord cursor_;
  Coord real_;
  bool column_known_ = false;
  std::uint32_t seen_shell_turns_ = 0;
  CursorShape shape_{25, true};
  Handle last_handle_ = invalid_handle;
  // The console layer owes a scroll for the bottom row, and it has been
  // taken already: the cursor stands at the start of the fresh row.
  bool scroll_taken_ = false;
  // The write that filled the bottom row is still to make its last move,
  // to the cursor as it stands.
  bool final_move_due_ = false;
  // Output was handed over that the terminal did not take. A plain line
  // that a log does not take is lost without a word, as documented.
  bool output_lost_ = false;
  // The dialogue's unfinished line, as the console layer noted it last.
  std::vector<std::uint8_t> line_;
  // Whether SIGPIPE was found ignored at the first line written: the program
  // sets it at start-up and never again. Unknown until then.
  std::optional<bool> pipe_signal_ignored_;
};

}  // namespace platform::posix
