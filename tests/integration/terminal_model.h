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
// sequences that the backend may send and treats everything else as a fault:
// any other escape sequence, any C0 or C1 control code (BEL aside, which it
// counts), malformed UTF-8, a move outside the screen, and text that runs past
// the right edge (the terminal would wrap or scroll on its own there).
class TerminalModel {
 public:
  TerminalModel(int width, int height);

  // Applies the output; false at the first fault, described by error().
  bool apply(std::string_view bytes);
  const std::string& error() const { return error_; }

  const ModelCell& cell(int x, int y) const;
  std::u32string row_text(int y) const;

  int cursor_x() const { return x_; }
  int cursor_y() const { return y_; }
  bool auto_wrap() const { return auto_wrap_; }
  bool cursor_visible() const { return cursor_visible_; }
  bool default_colours() const { return foreground_ < 0 && background_ < 0; }
  int bells() const { return bells_; }
  int cursor_queries() const { return cursor_queries_; }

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
  std::vector<ModelCell> cells_;
  int x_ = 0;
  int y_ = 0;
  bool pending_wrap_ = false;
  bool overran_ = false;
  bool auto_wrap_ = true;
  bool cursor_visible_ = true;
  int foreground_ = -1;
  int background_ = -1;
  int bells_ = 0;
  int cursor_queries_ = 0;
  std::string error_;
};

}  // namespace terminal_test
