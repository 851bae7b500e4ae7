#pragma once

// Everything the program sends to a terminal is built here. The sequences,
// and why each is sent:
//
//   CSI row ; col H   Cursor position. Every run of cells starts with one, the
//                     cursor that the console layer keeps is put back with one
//                     after each operation, and one follows each glyph outside
//                     ASCII, so that a terminal that draws an ambiguous-width
//                     glyph two cells wide cannot shift the rest of the row.
//                     An absolute move also cancels the terminal's own pending
//                     wrap after a write into the last column.
//   CSI 0 ; f ; b m   Colours of a cell: the reset first drops bold, underline
//                     and the like left by others, then foreground 30-37 or
//                     90-97 and background 40-47 or 100-107 from the PC
//                     attribute. The PC's ordinary text (attribute 7) is sent
//                     as CSI 0 m alone: the terminal's own colours.
//   CSI 0 m           The terminal's own colours, after every operation and
//                     at exit, so that nothing else is drawn in ours.
//   ESC D             Index: on the bottom row it scrolls the screen up by one
//                     without the line-feed translation of the tty driver.
//   CSI ? 7 l / h     Auto-wrap off and on again around one glyph outside
//                     ASCII in the last column, within the same write: a
//                     terminal that draws it two cells wide would wrap there.
//                     Otherwise auto-wrap stays the user's: terminals defer
//                     the wrap at the last column and the move that follows
//                     every run of cells cancels it, so the bottom-right cell
//                     never scrolls.
//   CSI ? 25 h / l    Cursor shown or hidden, for the cursor shape.
//   CSI 6 n           Asks for the cursor position (reply CSI r ; c R): at the
//                     first output, and again after a resize or a stop, and
//                     only while the program is the foreground job of the
//                     terminal that it reads keys from and writes to.
//   BEL               The alert sound.
//
// Text between the sequences is the UTF-8 of code page 437 glyphs only: no
// byte of a text ever reaches the terminal as a control code.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/screen.h"

namespace platform::vt {

namespace escape {
inline constexpr std::string_view exit_reset = "\x1b[0m\x1b[?25h";
inline constexpr std::string_view auto_wrap_off = "\x1b[?7l";
inline constexpr std::string_view auto_wrap_on = "\x1b[?7h";
inline constexpr std::string_view cursor_query = "\x1b[6n";
}  // namespace escape

// The output of one operation, gathered so that it reaches the terminal in a
// single write.
class TerminalOutput {
 public:
  // Moves the cursor to a 0-based position.
  void move_to(Coord position);

  // Colours of a PC cell attribute: background * 16 + foreground, each with
  // blue 1, green 2, red 4 and intensity 8. Bits above the low byte are
  // ignored. Attribute 7 is the terminal's own colours.
  void colours(std::uint16_t attribute);
  void default_colours();

  // One cell's glyph; the cursor advances by one column.
  void glyph(std::uint8_t byte);

  void scroll_at_bottom();
  void show_cursor(bool visible);
  void bell();
  void raw(std::string_view bytes);

  std::string_view bytes() const { return bytes_; }
  bool empty() const { return bytes_.empty(); }

 private:
  void number(int value);

  std::string bytes_;
};

}  // namespace platform::vt
