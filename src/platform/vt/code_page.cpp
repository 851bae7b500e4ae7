/*
 * Converts in both directions between code page 437 bytes, Unicode code points, UTF-8 and the
 * 8-bit Latin sets. On the way out a byte indexes the glyph table, and its code point is then
 * encoded as UTF-8 or looked up in the terminal's set. On the way in, Utf8Decoder or
 * charset_character yields a code point, and a binary search in the inverted table finds its byte.
 * The tables are compile-time constants, so the decoder object holds the only state that lasts
 * between calls. Its caller must feed a byte again after Step::broken.
 */
#include "platform/vt/code_page.h"

#include <algorithm>
#include <array>
#include <utility>

namespace platform::vt {

namespace {

// Code page 437, byte by byte. 0x20-0x7E are ASCII; the rest are the PC's
// glyphs: 0x01-0x1F and 0x7F the symbols that its video adapter draws for
// control bytes, 0x80-0xAF accented letters and currency, 0xB0-0xDF shades and
// box drawing, 0xE0-0xFE Greek letters and mathematical signs, 0xFF the
// no-break space. 0x00 is listed as the blank that the screen shows for it.
// clang-format off
constexpr std::array<char32_t, 256> cp437 = {
    // 0x00
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    // 0x10
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    // 0x20
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    // 0x30
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    // 0x40
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    // 0x50
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    // 0x60
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    // 0x70
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    // 0x80
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    // 0x90
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    // 0xA0
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    // 0xB0
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    // 0xC0
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    // 0xD0
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    // 0xE0
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    // 0xF0
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};
// clang-format on

using Entry = std::pair<char32_t, std::uint8_t>;

// The table inverted and sorted by code point, for the typed characters. Byte
// 0x00 is left out so that its borrowed blank maps back to 0x20.
constexpr std::array<Entry, 255> make_reverse() {
  std::array<Entry, 255> reverse{};
  // Starting at 1 shifts each byte down one slot, so bytes 1 to 255 fill the 255 entries exactly.
  for (std::size_t byte = 1; byte < cp437.size(); ++byte) {
    reverse[byte - 1] = Entry{cp437[byte], static_cast<std::uint8_t>(byte)};
  }
  // Pairs compare by code point first; byte_of's binary search depends on this order.
  std::sort(reverse.begin(), reverse.end());
  return reverse;
}

constexpr std::array<Entry, 255> reverse_table = make_reverse();

}  // namespace

char32_t glyph_of(std::uint8_t byte) {
  return cp437[byte];
}

void append_glyph(std::string& out, std::uint8_t byte) {
  append_utf8(out, cp437[byte]);
}

std::optional<std::uint8_t> byte_of(char32_t code_point) {
  // Byte 0 sorts before every real entry of the same code point, so the search lands on the match
  // itself: U+00E9 finds the entry with byte 0x82.
  const auto found =
      std::lower_bound(reverse_table.begin(), reverse_table.end(), Entry{code_point, 0});
  // For a character that is not in the table the search stops at the next larger one (U+20AC stops
  // at U+2190), so the code point must be compared as well.
  if (found == reverse_table.end() || found->first != code_point) return std::nullopt;
  return found->second;
}

std::size_t encode_utf8(char32_t code_point, char* out) {
  const auto put = [&out](std::size_t at, std::uint32_t value) {
    out[at] = static_cast<char>(value);
  };
  const std::uint32_t cp = code_point;
  if (cp < 0x80) {
    put(0, cp);
    return 1;
  }
  if (cp < 0x800) {
    put(0, 0xC0 | (cp >> 6));
    put(1, 0x80 | (cp & 0x3F));
    return 2;
  }
  // Three bytes carry 4, 6 and 6 bits: U+2592 becomes E2 96 92.
  if (cp < 0x10000) {
    put(0, 0xE0 | (cp >> 12));
    put(1, 0x80 | ((cp >> 6) & 0x3F));
    put(2, 0x80 | (cp & 0x3F));
    return 3;
  }
  put(0, 0xF0 | (cp >> 18));
  put(1, 0x80 | ((cp >> 12) & 0x3F));
  put(2, 0x80 | ((cp >> 6) & 0x3F));
  put(3, 0x80 | (cp & 0x3F));
  return 4;
}

void append_utf8(std::string& out, char32_t code_point) {
  char bytes[max_utf8_length];
  // The argument is evaluated before append runs, so the buffer is filled by then; the returned
  // length bounds it, as there is no terminating zero.
  out.append(bytes, encode_utf8(code_point, bytes));
}

std::size_t encode_glyph(std::uint8_t byte, char* out) {
  return encode_utf8(cp437[byte], out);
}

Utf8Decoder::Step Utf8Decoder::feed(std::uint8_t byte) {
  if (left_ > 0) {
    // A continuation byte has the top bits 10. On any other byte the reset makes the decoder ready
    // to take that same byte as a start; without it the retry would report broken again without
    // end.
    if ((byte & 0xC0) != 0x80) {
      reset();
      return Step::broken;
    }
    // Each continuation byte adds six low bits: E2 96 92 grows from 0x2 to 0x96 to 0x2592.
    code_point_ = (code_point_ << 6) | (byte & 0x3F);
    if (--left_ > 0) return Step::pending;
    // Range checks wait for the last byte, so a bad sequence counts as one: E0 80 80 falls below
    // the minimum 0x800, ED A0 80 is the surrogate U+D800, and F4 90 80 80 exceeds U+10FFFF.
    const bool valid = code_point_ >= minimum_ && code_point_ <= 0x10FFFF &&
                       (code_point_ < 0xD800 || code_point_ > 0xDFFF);
    return valid ? Step::complete : Step::malformed;
  }
  code_point_ = 0;
  if (byte < 0x80) {
    code_point_ = byte;
    return Step::ascii;
  }
  // 0xC0 and 0xC1 could only begin overlong forms of ASCII, so they are left to the stray case.
  if (byte >= 0xC2 && byte <= 0xDF) {
    left_ = 1;
    code_point_ = byte & 0x1F;
    minimum_ = 0x80;
  } else if (byte >= 0xE0 && byte <= 0xEF) {
    left_ = 2;
    code_point_ = byte & 0x0F;
    minimum_ = 0x800;
  } else if (byte >= 0xF0 && byte <= 0xF4) {
    left_ = 3;
    code_point_ = byte & 0x07;
    minimum_ = 0x10000;
  } else {
    return Step::stray;
  }
  return Step::pending;
}

std::optional<std::uint8_t> Utf8Decoder::typed_byte() const {
  const std::optional<std::uint8_t> byte = byte_of(code_point_);
  // ASCII characters yield nothing here either, so callers must handle Step::ascii themselves.
  if (!byte || *byte < 0x80) return std::nullopt;
  return byte;
}

std::string code_page_from_utf8(std::string_view utf8) {
  // Characters the code page lacks, and bytes that are no UTF-8, become this;
  // a broken sequence counts as one, and what follows it is read afresh.
  constexpr char unknown_character = '?';
  std::string out;
  // Every character put out uses up at least one input byte, so this is enough room.
  out.reserve(utf8.size());
  Utf8Decoder decoder;
  for (std::size_t at = 0; at < utf8.size();) {
    const auto byte = static_cast<std::uint8_t>(utf8[at]);
    const Utf8Decoder::Step step = decoder.feed(byte);
    // The index stays put: C3 41 gives "?" for the cut-off character, then reads 41 again as "A".
    // The decoder was reset, so the second feed cannot be broken.
    if (step == Utf8Decoder::Step::broken) {
      out.push_back(unknown_character);
      continue;
    }
    ++at;
    if (step == Utf8Decoder::Step::ascii) {
      out.push_back(static_cast<char>(byte));
    } else if (step == Utf8Decoder::Step::complete) {
      const std::optional<std::uint8_t> typed = decoder.typed_byte();
      out.push_back(typed ? static_cast<char>(*typed) : unknown_character);
    } else if (step != Utf8Decoder::Step::pending) {
      out.push_back(unknown_character);
    }
  }
  // Text that ends inside a character gets one "?" for the unfinished part.
  if (decoder.pending()) out.push_back(unknown_character);
  return out;
}

namespace {

// Where ISO-8859-15 differs from ISO-8859-1.
constexpr std::array<Entry, 8> latin9_changes = {
    Entry{0x20AC, 0xA4}, Entry{0x0160, 0xA6}, Entry{0x0161, 0xA8}, Entry{0x017D, 0xB4},
    Entry{0x017E, 0xB8}, Entry{0x0152, 0xBC}, Entry{0x0153, 0xBD}, Entry{0x0178, 0xBE},
};

bool latin9_changed(std::uint8_t byte) {
  return std::any_of(latin9_changes.begin(), latin9_changes.end(),
                     [byte](const Entry& entry) { return entry.second == byte; });
}

char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

Charset charset_of_codeset(std::string_view codeset) {
  // Spelled many ways ("UTF-8", "utf8", "ISO_8859-1", "iso88591"): compared
  // in capitals without separators.
  std::string name;
  for (const char c : codeset) {
    if (c != '-' && c != '_' && c != ' ') name.push_back(upper(c));
  }
  // An empty name counts as UTF-8 too. "ANSI_X3.4-1968" loses its separators but keeps its dots,
  // hence the odd spelling.
  if (name.empty() || name == "UTF8" || name == "ASCII" || name == "ANSIX3.41968" ||
      name == "USASCII") {
    return Charset::utf8;
  }
  if (name == "ISO88591" || name == "LATIN1") return Charset::latin1;
  if (name == "ISO885915" || name == "LATIN9") return Charset::latin9;
  return Charset::ascii;
}

std::optional<std::uint8_t> charset_byte(Charset charset, char32_t code_point) {
  if (code_point >= 0x20 && code_point < 0x7F) return static_cast<std::uint8_t>(code_point);
  switch (charset) {
    case Charset::utf8:
    case Charset::ascii:
      return std::nullopt;
    case Charset::latin1:
      if (code_point >= 0xA0 && code_point <= 0xFF) return static_cast<std::uint8_t>(code_point);
      return std::nullopt;
    case Charset::latin9:
      // The changed characters come first: U+20AC gives 0xA4, while U+00A4 is refused below
      // because its byte now means something else.
      for (const Entry& entry : latin9_changes) {
        if (entry.first == code_point) return entry.second;
      }
      if (code_point >= 0xA0 && code_point <= 0xFF &&
          !latin9_changed(static_cast<std::uint8_t>(code_point))) {
        return static_cast<std::uint8_t>(code_point);
      }
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<char32_t> charset_character(Charset charset, std::uint8_t byte) {
  if (byte < 0x80) return byte;
  if (byte < 0xA0) return std::nullopt;
  switch (charset) {
    case Charset::latin1:
      return byte;
    case Charset::latin9:
      // Without this look-up first, 0xA4 would be read as U+00A4 instead of U+20AC.
      for (const Entry& entry : latin9_changes) {
        if (entry.second == byte) return entry.first;
      }
      return byte;
    case Charset::utf8:
    case Charset::ascii:
      return std::nullopt;
  }
  return std::nullopt;
}

void append_glyph(std::string& out, std::uint8_t byte, Charset charset) {
  if (charset == Charset::utf8) {
    append_utf8(out, cp437[byte]);
    return;
  }
  const std::optional<std::uint8_t> own = charset_byte(charset, cp437[byte]);
  out.push_back(static_cast<char>(own ? *own : stand_in));
}

std::string code_page_from_charset(std::string_view text, Charset charset) {
  if (charset == Charset::utf8) return code_page_from_utf8(text);
  constexpr char unknown_character = '?';
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (byte < 0x80) {
      out.push_back(c);
      continue;
    }
    const std::optional<char32_t> character = charset_character(charset, byte);
    const std::optional<std::uint8_t> typed = character ? byte_of(*character) : std::nullopt;
    // The lower bound keeps typed symbols from turning into control bytes: Latin-1 0xB6 maps to
    // 0x14 and becomes "?", while 0xE9 maps to 0x82 and is kept.
    out.push_back(typed && *typed >= 0x80 ? static_cast<char>(*typed) : unknown_character);
  }
  return out;
}

std::string utf8_from_code_page(std::string_view bytes) {
  std::string out;
  // Only a starting size: each byte of the upper half grows to two or three.
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (byte < 0x80) {
      out.push_back(c);
    } else {
      append_utf8(out, cp437[byte]);
    }
  }
  return out;
}

}  // namespace platform::vt
