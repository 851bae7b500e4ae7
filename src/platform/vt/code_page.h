#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::vt {

// The console's one 8-bit code page, code page 437 of the PC, as Unicode code
// points. Every byte that the program shows is sent as its glyph in the
// terminal's character set (Charset below: UTF-8, or one of three 8-bit
// sets), and every character typed is mapped back to its byte.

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

// The same into `out`, which has room for max_utf8_length bytes, for callers
// that must not allocate; returns the count of bytes.
inline constexpr std::size_t max_utf8_length = 4;
std::size_t encode_utf8(char32_t code_point, char* out);
// The UTF-8 form of the glyph of `byte`, likewise.
std::size_t encode_glyph(std::uint8_t byte, char* out);

// UTF-8 read one byte at a time: the one decoder of what comes in as UTF-8,
// the typed keys and the arguments alike. Only well-formed characters count:
// the shortest form, no surrogates, nothing above U+10FFFF.
class Utf8Decoder {
 public:
  enum class Step : std::uint8_t {
    ascii,      // a byte below 0x80, a character by itself
    pending,    // part of a character; more bytes are wanted
    complete,   // the last byte of a character; typed_byte() tells which
    malformed,  // a complete sequence that is no character
    stray,      // a byte that starts no character (continuation, 0xC0, 0xC1, 0xF5-0xFF)
    broken,     // the character broke off before this byte, which is not taken:
                // it is to be read afresh
  };

  Step feed(std::uint8_t byte);

  // The byte of the code page for the character just completed. Only the
  // upper half is taken: the glyphs of the control bytes are for showing,
  // so a pasted smiley is not Ctrl+A.
  std::optional<std::uint8_t> typed_byte() const;

  // True while a character is begun and not finished.
  bool pending() const { return left_ > 0; }

  void reset() { *this = Utf8Decoder{}; }

 private:
  char32_t code_point_ = 0;  // the character being assembled
  char32_t minimum_ = 0;     // the smallest code point of its length
  int left_ = 0;             // continuation bytes still expected
};

// Text that arrives as UTF-8 from outside (the arguments), as code page 437
// bytes, the way the console takes typed characters: ASCII stays as it is,
// other characters become their byte of the upper half, and characters the
// code page lacks, as well as bytes that are no UTF-8, become "?".
std::string code_page_from_utf8(std::string_view utf8);

// The character set that a terminal speaks, as its locale names it. UTF-8
// is the rule; an 8-bit terminal takes the bytes 0x80-0x9F as C1 controls,
// so nothing of that range may reach it, and it shows only the characters of
// its own set.
enum class Charset : std::uint8_t {
  utf8,
  latin1,  // ISO-8859-1
  latin9,  // ISO-8859-15: Latin-1 with eight characters changed
  ascii,   // any other 8-bit set: only ASCII is known to show as itself
};

// The set named by a locale's codeset (nl_langinfo(CODESET)). The C locale's
// ASCII counts as UTF-8: such a locale says nothing of the terminal, and
// terminals speak UTF-8 today.
Charset charset_of_codeset(std::string_view codeset);

// What an 8-bit terminal is sent for a character it lacks.
inline constexpr std::uint8_t stand_in = '?';

// The byte of `code_point` in an 8-bit set, if the set has it; never a byte
// from 0x80 to 0x9F.
std::optional<std::uint8_t> charset_byte(Charset charset, char32_t code_point);

// The character of a byte typed on an 8-bit terminal; none for the C1
// controls and for bytes the set leaves undefined.
std::optional<char32_t> charset_character(Charset charset, std::uint8_t byte);

// Appends the glyph of `byte` as `charset` writes it: UTF-8, or the set's
// own byte, or the stand-in.
void append_glyph(std::string& out, std::uint8_t byte, Charset charset);

// Text typed or given in `charset` as code page 437 bytes, as
// code_page_from_utf8 does for UTF-8.
std::string code_page_from_charset(std::string_view text, Charset charset);

// Code page 437 text as UTF-8 for names the system sees (file names): the
// upper half as the UTF-8 of its characters, ASCII and control bytes as they
// are, as a PC turns such a name into Unicode.
std::string utf8_from_code_page(std::string_view bytes);

}  // namespace platform::vt
