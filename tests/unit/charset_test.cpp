#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/vt/code_page.h"
#include "platform/vt/key_decoder.h"

namespace {

using platform::vt::Charset;

struct CodesetCase {
  const char* codeset;
  Charset charset;
};

TEST(CharsetOfCodeset, NamesAsLocalesSpellThem) {
  const CodesetCase cases[] = {
      {"UTF-8", Charset::utf8},
      {"utf8", Charset::utf8},
      // The C locale says nothing of the terminal.
      {"ANSI_X3.4-1968", Charset::utf8},
      {"ASCII", Charset::utf8},
      {"", Charset::utf8},
      {"ISO-8859-1", Charset::latin1},
      {"iso88591", Charset::latin1},
      {"ISO_8859-1", Charset::latin1},
      {"ISO-8859-15", Charset::latin9},
      {"KOI8-R", Charset::ascii},
      {"CP1252", Charset::ascii},
      {"ISO-8859-2", Charset::ascii},
  };
  for (const CodesetCase& c : cases) {
    EXPECT_EQ(platform::vt::charset_of_codeset(c.codeset), c.charset) << c.codeset;
  }
}

// What an 8-bit terminal is sent for a code page 437 byte.
struct GlyphCase {
  const char* name;
  std::uint8_t byte;
  Charset charset;
  std::string sent;
};

TEST(CharsetGlyph, EachSetGetsItsOwnByteOrTheStandIn) {
  const GlyphCase cases[] = {
      {"letter", 'A', Charset::latin1, "A"},
      {"e acute", 0x82, Charset::latin1, "\xe9"},
      {"sharp s", 0xE1, Charset::latin1, "\xdf"},
      {"no-break space", 0xFF, Charset::latin1, "\xa0"},
      {"shade", 0xB0, Charset::latin1, "?"},
      {"smiley", 0x01, Charset::latin1, "?"},
      {"house", 0x7F, Charset::latin1, "?"},
      {"zero byte", 0x00, Charset::latin1, " "},
      {"e acute in Latin-9", 0x82, Charset::latin9, "\xe9"},
      {"fraction one half, which Latin-9 gave away", 0xAB, Charset::latin9, "?"},
      {"e acute in another set", 0x82, Charset::ascii, "?"},
      {"e acute in UTF-8", 0x82, Charset::utf8, "\xc3\xa9"},
  };
  for (const GlyphCase& c : cases) {
    std::string out;
    platform::vt::append_glyph(out, c.byte, c.charset);
    EXPECT_EQ(out, c.sent) << c.name;
  }
}

TEST(CharsetGlyph, NoC1ByteEverReachesAnEightBitTerminal) {
  for (const Charset charset : {Charset::latin1, Charset::latin9, Charset::ascii}) {
    for (int byte = 0; byte < 256; ++byte) {
      std::string out;
      platform::vt::append_glyph(out, static_cast<std::uint8_t>(byte), charset);
      ASSERT_EQ(out.size(), 1u) << byte;
      const auto sent = static_cast<std::uint8_t>(out[0]);
      EXPECT_TRUE(sent >= 0x20 && sent != 0x7F && (sent < 0x80 || sent >= 0xA0))
          << "byte " << byte << " sent as " << int(sent);
    }
  }
}

// Typed on an 8-bit terminal: one byte a character, in the set.
struct TypedCase {
  const char* name;
  Charset charset;
  std::vector<std::uint8_t> typed;
  std::vector<std::uint8_t> characters;  // the code page 437 bytes of the key presses
};

TEST(CharsetTyped, KeysOfAnEightBitTerminalAreItsCharacters) {
  const TypedCase cases[] = {
      {"e acute", Charset::latin1, {0xE9}, {0x82}},
      {"u umlaut", Charset::latin1, {0xFC}, {0x81}},
      {"letters around", Charset::latin1, {'a', 0xE9, 'b'}, {'a', 0x82, 'b'}},
      {"C1 control", Charset::latin1, {0x85, 'x'}, {'x'}},
      {"not in the code page", Charset::latin1, {0xFE, 'x'}, {'x'}},
      {"euro in Latin-9, which the code page lacks", Charset::latin9, {0xA4, 'x'}, {'x'}},
      {"another set", Charset::ascii, {0xE9, 'x'}, {'x'}},
      // The same byte is half of a character in UTF-8.
      {"UTF-8 e acute", Charset::utf8, {0xC3, 0xA9}, {0x82}},
  };
  for (const TypedCase& c : cases) {
    platform::vt::KeyDecoder decoder(c.charset);
    std::vector<platform::InputEvent> events;
    decoder.feed(c.typed, events);
    decoder.finish(events);
    std::vector<std::uint8_t> characters;
    for (const platform::InputEvent& event : events) {
      if (event.key_down) characters.push_back(event.character);
    }
    EXPECT_EQ(characters, c.characters) << c.name;
  }
}

TEST(CharsetArguments, ArgumentsAreReadInTheSet) {
  EXPECT_EQ(platform::vt::code_page_from_charset("\xe9t\xe9", Charset::latin1), "\x82t\x82");
  EXPECT_EQ(platform::vt::code_page_from_charset("a\x85", Charset::latin1), "a?");
  EXPECT_EQ(platform::vt::code_page_from_charset("\xe9", Charset::ascii), "?");
  EXPECT_EQ(platform::vt::code_page_from_charset("\xc3\xa9", Charset::utf8), "\x82");
}

}  // namespace
