#pragma once

// Everything the program sends to a terminal is built here. It asks the
// terminal nothing and changes none of its output modes (auto-wrap, keypad,
// the cursor's visibility; the input modes, echo and raw mode, are
// terminal_modes.h's): it knows where the cursor is because it wrote every
// byte since its first line end, and moves relative to that. The sequences, and why each is sent:
//
//   CR                Carriage return: column 1 of the current row. It also
//                     cancels the terminal's deferred wrap after a write into
//                     the last column, whatever the user's auto-wrap setting.
//   LF                Line feed: the next row; on the bottom row the screen
//                     scrolls up by one. Sent after CR, so that a terminal
//                     without the driver's CR-LF translation ends at column 1
//                     all the same.
//   CSI n A           Cursor up n rows, within the rows the program wrote
//                     (Backspace across a row boundary).
//   CSI n G           Column n of the current row: the cursor's column, and
//                     after every glyph outside ASCII, so that a terminal that
//                     draws it two cells wide cannot shift the rest of the row.
//   CSI K             Erases the rest of the row: a row the program takes as
//                     its own is blank in the terminal's own colours, as a
//                     scrolled-in row is on a PC screen.
//   CSI 0 m           The terminal's own colours: the PC's ordinary text
//                     (attribute 7), which is every cell the program writes.
//                     Sent before the first text and the first erase, and
//                     again wherever someone else may have set others.
//   BEL               The alert sound.
//   CAN, CSI 0 m      Sent by the signal path alone (terminal_signals), after
//                     a write that a signal cut short: CAN ends a sequence
//                     cut off in the middle, and the colours are reset.
//
// Text between the sequences is the glyphs of code page 437 in the terminal's
// character set (UTF-8, or the set's own bytes with a stand-in for what it
// lacks): no byte of a text ever reaches the terminal as a control code.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/vt/code_page.h"

namespace platform::vt {

// The output of one operation, gathered so that it reaches the terminal in a
// single write.
class TerminalOutput {
 public:
  explicit TerminalOutput(Charset charset = Charset::utf8) : charset_(charset) {}

  void carriage_return();
  void line_feed();
  void up(int rows);
  // Column `x` of the current row, 0-based.
  void column(int x);
  void erase_rest_of_row();

  void default_colours();

  // One cell's glyph. True when it is outside ASCII: a terminal may draw it
  // two cells wide, so the caller puts the column back after it.
  bool glyph(std::uint8_t byte);

  void bell();

  std::string_view bytes() const { return bytes_; }
  bool empty() const { return bytes_.empty(); }
  std::size_t size() const { return bytes_.size(); }

  // Room for `size` bytes, taken now, so that output up to that length
  // needs no memory later; clear() starts afresh in the same room.
  void reserve(std::size_t size) { bytes_.reserve(size); }
  void clear() { bytes_.clear(); }

 private:
  void number(int value);

  Charset charset_;
  std::string bytes_;
};

}  // namespace platform::vt
