/*
 * Checks the mapping between the bytes of a PC code page and Unicode glyphs in both directions,
 * and the UTF-8 encoder that writes the glyphs. The sweeping tests take a range of bytes through
 * the encoder and back through read_utf8 or the key decoder, so a fault shows as a byte that does
 * not return. Tables of fixed pairs then pin absolute values, which a round trip cannot do.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "platform/posix/code_page.h"
#include "platform/posix/key_decoder.h"

namespace {

using platform::posix::append_glyph;
using platform::posix::append_utf8;
using platform::posix::byte_of;
using platform::posix::glyph_of;

// A UTF-8 reader of the test's own, so that the encoder is not checked
// against itself. Nothing when the bytes are not one well-formed character.
std::optional<char32_t> read_utf8(const std::string& bytes) {
  if (bytes.empty()) return std::nullopt;
  const auto lead = static_cast<unsigned char>(bytes[0]);
  std::size_t length = 0;
  char32_t value = 0;
  // The lead byte's high bits give the length and its low bits the top of the value: C3 A9 starts
  // with 0x03, and (0x03 << 6) | 0x29 makes U+00E9.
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
  // The size must match exactly, so a cut-off character and one with more bytes behind it both
  // give nothing.
  if (bytes.size() != length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(bytes[i]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    value = (value << 6) | (next & 0x3F);
  }
  return value;
}

TEST(TerminalCodePage, EveryByteWithAGlyphRoundTripsThroughUtf8) {
  // Byte 0 is left out because it shares the blank with 0x20, and byte_of gives 0x20 for that
  // glyph.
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
    const std::vector<platform::InputEvent> events = platform::posix::decode_keys(
        std::span(reinterpret_cast<const std::uint8_t*>(utf8.data()), utf8.size()));
    // One character makes a press and its release; the ASSERT also keeps events[0] from being read
    // when nothing was decoded.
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

struct Landmark {
  std::uint8_t byte;
  char32_t glyph;
};

// Round trips would still pass with two glyphs swapped in both directions; these fixed pairs would
// not.
TEST(TerminalCodePage, LandmarksOfThePcCodePage) {
  const Landmark landmarks[] = {
      {0x01, U'\u263A'}, {0x0D, U'\u266A'}, {0x1B, U'\u2190'}, {0x41, U'A'},
      {0x7F, U'\u2302'}, {0x80, U'\u00C7'}, {0x82, U'\u00E9'}, {0x9E, U'\u20A7'},
      {0xA4, U'\u00F1'}, {0xB0, U'\u2591'}, {0xC4, U'\u2500'}, {0xDB, U'\u2588'},
      {0xE1, U'\u00DF'}, {0xE3, U'\u03C0'}, {0xFE, U'\u25A0'}, {0xFF, U'\u00A0'},
  };
  for (const Landmark& landmark : landmarks) {
    EXPECT_EQ(glyph_of(landmark.byte), landmark.glyph) << "byte " << int{landmark.byte};
  }
}

TEST(TerminalCodePage, CodePointsWithoutAByte) {
  // 0x80 is a byte with a glyph, U+00C7, but as a code point it has no byte, so a byte_of that
  // returned the number unchanged would fail here.
  for (const char32_t code_point : {U'\u20AC', U'\u0100', U'\U0001F600', char32_t{0x80}}) {
    EXPECT_FALSE(byte_of(code_point).has_value()) << static_cast<std::uint32_t>(code_point);
  }
}

struct Encoding {
  char32_t code_point;
  std::string utf8;
};

// U+07FF is the last code point of two bytes and U+0800 the first of three, so a length limit off
// by one shows here.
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
