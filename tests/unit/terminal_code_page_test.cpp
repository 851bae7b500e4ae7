#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "platform/vt/code_page.h"
#include "platform/vt/key_decoder.h"
#include "unit/charset_tables.h"

namespace {

using platform::vt::append_glyph;
using platform::vt::append_utf8;
using platform::vt::byte_of;
using platform::vt::glyph_of;

// A UTF-8 reader of the test's own, so that the encoder is not checked
// against itself. Nothing when the bytes are not one well-formed character.
std::optional<char32_t> read_utf8(const std::string& bytes) {
  if (bytes.empty()) return std::nullopt;
  const auto lead = static_cast<unsigned char>(bytes[0]);
  std::size_t length = 0;
  char32_t value = 0;
  if (lead < 0x80) {
    length = 1;
    value = lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2;
    value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    value = lead & 0x07;
  } else {
    return std::nullopt;
  }
  if (bytes.size() != length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(bytes[i]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    value = (value << 6) | (next & 0x3F);
  }
  return value;
}

TEST(TerminalCodePage, EveryByteWithAGlyphRoundTripsThroughUtf8) {
  for (int byte = 1; byte < 256; ++byte) {
    std::string utf8;
    append_glyph(utf8, static_cast<std::uint8_t>(byte));
    const std::optional<char32_t> glyph = read_utf8(utf8);
    ASSERT_TRUE(glyph.has_value()) << "byte " << byte;
    EXPECT_EQ(*glyph, glyph_of(static_cast<std::uint8_t>(byte))) << "byte " << byte;
    EXPECT_EQ(byte_of(*glyph), std::optional<std::uint8_t>(static_cast<std::uint8_t>(byte)))
        << "byte " << byte;
  }
}

TEST(TerminalCodePage, UpperHalfRoundTripsThroughTheKeyDecoder) {
  // Typing a glyph of the upper half gives back its byte as the character.
  for (int byte = 0x80; byte < 256; ++byte) {
    std::string utf8;
    append_glyph(utf8, static_cast<std::uint8_t>(byte));
    const std::vector<platform::InputEvent> events = platform::vt::decode_keys(
        std::span(reinterpret_cast<const std::uint8_t*>(utf8.data()), utf8.size()));
    ASSERT_EQ(events.size(), 2u) << "byte " << byte;
    EXPECT_EQ(events[0].character, byte);
  }
}

TEST(TerminalCodePage, NoGlyphIsAControlCode) {
  for (int byte = 0; byte < 256; ++byte) {
    const char32_t glyph = glyph_of(static_cast<std::uint8_t>(byte));
    EXPECT_FALSE(glyph < 0x20 || glyph == 0x7F || (glyph >= 0x80 && glyph <= 0x9F))
        << "byte " << byte << " shows as control code " << static_cast<std::uint32_t>(glyph);
  }
}

TEST(TerminalCodePage, GlyphsAreDistinct) {
  // Byte 0x00 shares the blank; every other byte has a glyph of its own.
  std::set<char32_t> seen;
  for (int byte = 1; byte < 256; ++byte) {
    EXPECT_TRUE(seen.insert(glyph_of(static_cast<std::uint8_t>(byte))).second) << "byte " << byte;
  }
  EXPECT_EQ(glyph_of(0x00), U' ');
  EXPECT_EQ(byte_of(U' '), std::optional<std::uint8_t>(0x20));
}

// Code page 437 as a PC screen shows it, written out in full so that the
// table under test is checked against a statement of its own (its printable
// part agrees with the system's converter, iconv -f CP437). The glyphs are
// in byte order; 0x00 shows as a blank.
constexpr char32_t pc_glyphs[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642,
    0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC, 0x0020, 0x0021, 0x0022, 0x0023,
    0x0024, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B,
    0x003C, 0x003D, 0x003E, 0x003F, 0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053,
    0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B,
    0x006C, 0x006D, 0x006E, 0x006F, 0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302, 0x00C7, 0x00FC, 0x00E9, 0x00E2,
    0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2,
    0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566,
    0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0,
    0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A,
    0x207F, 0x00B2, 0x25A0, 0x00A0,
};

TEST(TerminalCodePage, EveryByteShowsItsPcGlyph) {
  for (int byte = 0; byte < 256; ++byte) {
    EXPECT_EQ(static_cast<std::uint32_t>(glyph_of(static_cast<std::uint8_t>(byte))),
              static_cast<std::uint32_t>(pc_glyphs[byte]))
        << "byte " << byte;
  }
}

TEST(TerminalCodePage, EveryPcGlyphTypesItsByte) {
  for (int byte = 1; byte < 256; ++byte) {
    EXPECT_EQ(byte_of(pc_glyphs[byte]),
              std::optional<std::uint8_t>(static_cast<std::uint8_t>(byte)))
        << "byte " << byte;
  }
}

TEST(TerminalCodePage, PrintableBytesAgreeWithPythonsCodePage437) {
  // A second statement of the table, written from Python's codec: every byte
  // it decodes to a printable character shows that character and is typed
  // back as the byte. Its control bytes are controls there, glyphs here.
  for (int byte = 0; byte < 256; ++byte) {
    const char32_t character = charset_tables::cp437[byte];
    if (character < 0x20 || character == 0x7F) continue;
    const auto code_page_byte = static_cast<std::uint8_t>(byte);
    EXPECT_EQ(static_cast<std::uint32_t>(glyph_of(code_page_byte)),
              static_cast<std::uint32_t>(character))
        << "byte " << byte;
    EXPECT_EQ(byte_of(character), std::optional<std::uint8_t>(code_page_byte)) << "byte " << byte;
  }
}

TEST(TerminalCodePage, CodePointsWithoutAByte) {
  for (const char32_t code_point : {U'\u20AC', U'\u0100', U'\U0001F600', char32_t{0x80}}) {
    EXPECT_FALSE(byte_of(code_point).has_value()) << static_cast<std::uint32_t>(code_point);
  }
}

struct Encoding {
  char32_t code_point;
  std::string utf8;
};

TEST(TerminalCodePage, EncodesUtf8OfEveryLength) {
  const Encoding encodings[] = {
      {U'A', "A"},
      {U'\u00E9', "\xc3\xa9"},
      {U'\u07FF', "\xdf\xbf"},
      {U'\u0800', "\xe0\xa0\x80"},
      {U'\u2302', "\xe2\x8c\x82"},
      {U'\U0001F600', "\xf0\x9f\x98\x80"},
  };
  for (const Encoding& encoding : encodings) {
    std::string out;
    append_utf8(out, encoding.code_point);
    EXPECT_EQ(out, encoding.utf8) << static_cast<std::uint32_t>(encoding.code_point);
  }
}

}  // namespace
