#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::vt {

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

// Text that arrives as UTF-8 from outside (the arguments), as code page 437
// bytes, the way the console takes typed characters: ASCII stays as it is,
// other characters become their byte of the upper half, and characters the
// code page lacks, as well as bytes that are no UTF-8, become "?".
std::string code_page_from_utf8(std::string_view utf8);

// Code page 437 text as UTF-8 for names the system sees (file names): the
// upper half as the UTF-8 of its characters, ASCII and control bytes as they
// are, as a PC turns such a name into Unicode.
std::string utf8_from_code_page(std::string_view bytes);

}  // namespace platform::vt
