#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform::posix {

// The console's one 8-bit code page, code page 437 of the PC, as Unicode code
// points. The terminal speaks UTF-8, so every byte that the program shows is
// sent as the UTF-8 of its glyph and every character typed is mapped back.

// The glyph shown for `byte`. The control bytes 0x01-0x1F and 0x7F show their
// PC glyphs (smiley, note, arrows, house...), never act as controls; 0x00 has
// no glyph of its own on a PC screen and shows as a blank.
char32_t glyph_of(std::uint8_t byte);

// Appends the UTF-8 form of the glyph of `byte`.
void append_glyph(std::string& out, std::uint8_t byte);

// The byte whose glyph is `code_point`, if the code page has one. The blank
// maps to 0x20, never to 0x00.
std::optional<std::uint8_t> byte_of(char32_t code_point);

// Appends the UTF-8 encoding of a code point below 0x110000.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace platform::posix
