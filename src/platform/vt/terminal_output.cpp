#include "platform/vt/terminal_output.h"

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

void TerminalOutput::carriage_return() {
  bytes_ += '\r';
}

void TerminalOutput::line_feed() {
  bytes_ += '\n';
}

void TerminalOutput::up(int rows) {
  if (rows <= 0) return;
  bytes_ += csi;
  if (rows > 1) number(rows);
  bytes_ += 'A';
}

void TerminalOutput::column(int x) {
  bytes_ += csi;
  number(x + 1);
  bytes_ += 'G';
}

void TerminalOutput::erase_rest_of_row() {
  bytes_ += csi;
  bytes_ += 'K';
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

bool TerminalOutput::glyph(std::uint8_t byte) {
  append_glyph(bytes_, byte, charset_);
  return charset_ == Charset::utf8 && glyph_of(byte) >= 0x80;
}

void TerminalOutput::show_cursor(bool visible) {
  bytes_ += csi;
  bytes_ += visible ? "?25h" : "?25l";
}

void TerminalOutput::bell() {
  bytes_ += '\a';
}

}  // namespace platform::vt
