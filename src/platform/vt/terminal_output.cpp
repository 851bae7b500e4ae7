/*
 * Appends control sequences and glyphs to one string in call order, sending nothing itself and
 * keeping no cursor position.
 */
#include "platform/vt/terminal_output.h"

namespace platform::vt {

namespace {

constexpr std::string_view csi = "\x1b[";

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
  // A missing count means 1: up(1) gives ESC [ A, up(3) gives ESC [ 3 A.
  if (rows > 1) number(rows);
  bytes_ += 'A';
}

void TerminalOutput::column(int x) {
  bytes_ += csi;
  // Terminal columns start at 1, so column(0) gives ESC [ 1 G.
  number(x + 1);
  bytes_ += 'G';
}

void TerminalOutput::erase_rest_of_row() {
  bytes_ += csi;
  bytes_ += 'K';
}

void TerminalOutput::default_colours() {
  bytes_ += csi;
  bytes_ += "0m";
}

bool TerminalOutput::glyph(std::uint8_t byte) {
  append_glyph(bytes_, byte, charset_);
  // False whenever the charset is not UTF-8, even for a glyph outside ASCII.
  return charset_ == Charset::utf8 && glyph_of(byte) >= 0x80;
}

void TerminalOutput::bell() {
  bytes_ += '\a';
}

}  // namespace platform::vt
