#include "platform/vt/terminal_output.h"

#include "platform/vt/code_page.h"

namespace platform::vt {

namespace {

constexpr std::string_view csi = "\x1b[";

constexpr std::uint16_t ordinary_attribute = 0x07;

// ANSI colour numbers run red 1, green 2, blue 4; the PC's run the other way.
int ansi_colour(int pc_colour) {
  return ((pc_colour & 1) != 0 ? 4 : 0) | ((pc_colour & 2) != 0 ? 2 : 0) |
         ((pc_colour & 4) != 0 ? 1 : 0);
}

}  // namespace

void TerminalOutput::number(int value) {
  bytes_ += std::to_string(value);
}

void TerminalOutput::move_to(Coord position) {
  bytes_ += csi;
  number(position.y + 1);
  bytes_ += ';';
  number(position.x + 1);
  bytes_ += 'H';
}

void TerminalOutput::colours(std::uint16_t attribute) {
  // Light grey on black is the PC's ordinary text; a terminal's ordinary
  // text is its own theme's colours, which may be dark on light.
  if ((attribute & 0xFF) == ordinary_attribute) {
    default_colours();
    return;
  }
  const int foreground = attribute & 0x0F;
  const int background = (attribute >> 4) & 0x0F;
  bytes_ += csi;
  bytes_ += "0;";
  number(((foreground & 8) != 0 ? 90 : 30) + ansi_colour(foreground));
  bytes_ += ';';
  number(((background & 8) != 0 ? 100 : 40) + ansi_colour(background));
  bytes_ += 'm';
}

void TerminalOutput::default_colours() {
  bytes_ += csi;
  bytes_ += "0m";
}

void TerminalOutput::glyph(std::uint8_t byte) {
  append_glyph(bytes_, byte);
}

void TerminalOutput::scroll_at_bottom() {
  bytes_ +=
      "\x1b"
      "D";
}

void TerminalOutput::show_cursor(bool visible) {
  bytes_ += csi;
  bytes_ += visible ? "?25h" : "?25l";
}

void TerminalOutput::bell() {
  bytes_ += '\a';
}

void TerminalOutput::raw(std::string_view bytes) {
  bytes_ += bytes;
}

}  // namespace platform::vt
