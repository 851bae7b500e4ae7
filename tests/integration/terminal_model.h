#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace terminal_test {

// One cell of the modelled screen: the glyph and its colours as ANSI colour
// numbers 0-15, -1 for the terminal's own colour.
struct ModelCell {
  char32_t glyph = U' ';
  int foreground = -1;
  int background = -1;
};

// A strict model of the terminal that the backend drives. It knows only the
// sequences that the backend may send: carriage return, line feed (which
// scrolls on the bottom row), cursor up, a column, erase to the end of the
// row, colours, the cursor's visibility and BEL, which it counts. Everything
// else is a fault: absolute moves, questions, mode changes, any other C0 or
// C1 control code, malformed UTF-8, a move outside the screen, text that runs
// past the right edge (the terminal would wrap or scroll on its own there),
// and a line feed or erase while a wrap is deferred (terminals differ there).
// In eight-bit mode each byte is one Latin-1 character.
class TerminalModel {
 public:
  TerminalModel(int width, int height, bool eight_bit = false);

  // Applies the output; false at the first fault, described by error().
  bool apply(std::string_view bytes);
  const std::string& error() const { return error_; }

  const ModelCell& cell(int x, int y) const;
  std::u32string row_text(int y) const;

  int width() const { return width_; }
  int height() const { return height_; }
  int cursor_x() const { return x_; }
  int cursor_y() const { return y_; }
  bool pending_wrap() const { return pending_wrap_; }
  bool cursor_visible() const { return cursor_visible_; }
  bool default_colours() const { return foreground_ < 0 && background_ < 0; }
  int bells() const { return bells_; }

  // Draws every glyph outside ASCII two cells wide, as a terminal set for
  // East Asian widths does.
  void draw_wide(bool wide) { draw_wide_ = wide; }

  // A window resized, as a terminal without reflow does it.
  void resize(int width, int height);

  void place_cursor(int x, int y) {
    x_ = x;
    y_ = y;
  }

 private:
  bool fail(std::string message);
  bool control_sequence(std::string_view parameters, char final_byte);
  bool select_graphic_rendition(std::string_view parameters);
  void print(char32_t glyph);
  void index();

  int width_;
  int height_;
  bool eight_bit_;
  bool draw_wide_ = false;
  std::vector<ModelCell> cells_;
  int x_ = 0;
  int y_ = 0;
  bool pending_wrap_ = false;
  bool overran_ = false;
  bool cursor_visible_ = true;
  int foreground_ = -1;
  int background_ = -1;
  int bells_ = 0;
  std::string error_;
};

}  // namespace terminal_test
