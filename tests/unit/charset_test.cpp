/*
 * Checks the translation between code page 437 and the terminal's character set in both
 * directions: glyph bytes going out, typed bytes and command arguments coming in. Chosen cases
 * cover the edge conditions, and loops over all 256 bytes compare the two ISO 8859 sets with
 * tables. In these cases an outgoing glyph that the set lacks becomes a question mark, as does an
 * argument byte that cannot be translated, while a typed byte of that sort gives no key press.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/vt/code_page.h"
#include "platform/vt/key_decoder.h"
#include "unit/charset_tables.h"

namespace {

using platform::vt::Charset;

struct CodesetCase {
  const char* codeset;
  Charset charset;
};

// Case, hyphens and underscores do not count, so "ISO-8859-1", "iso88591" and "ISO_8859-1" are one
// set. Named sets outside the supported ones fall back to ascii, whereas plain ASCII names and an
// empty name give UTF-8.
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
  // A string and not a byte, because UTF-8 needs two bytes for 0x82.
  std::string sent;
};

// A character present in the set is sent as the set's own byte, so 0x82 goes out as 0xE9. The zero
// byte is drawn as a blank, not as the question mark.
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

// Every byte of each 8-bit set, both ways, against tables written from
// Python's codecs (charset_tables.h) rather than from the code under test.
struct EightBitSet {
  const char* name;
  Charset charset;
  // Indexed by the byte, so it must have 256 entries.
  const char32_t* characters;  // the character of each byte
};

const EightBitSet eight_bit_sets[] = {
    {"ISO-8859-1", Charset::latin1, charset_tables::latin1},
    {"ISO-8859-15", Charset::latin9, charset_tables::latin9},
};

// A C1 control is no character that a key gives or that may be sent.
bool c1_control(char32_t character) {
  return character >= 0x80 && character <= 0x9F;
}

// Leaves out 0x00 to 0x1F, 0x7F and 0x80 to 0x9F; 0xA0, the no-break space, counts as printable.
bool printable(char32_t character) {
  return character >= 0x20 && character != 0x7F && !c1_control(character);
}

// Digits come lowest first and are put in front: 233 gives 9, then E, hence "0xE9". The loop runs
// at least once, so 0 becomes "0x0" and not a bare prefix.
std::string hex(std::uint32_t value) {
  constexpr char digits[] = "0123456789ABCDEF";
  std::string text;
  do {
    text.insert(text.begin(), digits[value % 16]);
    value /= 16;
  } while (value != 0);
  return "0x" + text;
}

// Turns a missing byte into a word, so that a failed comparison prints something readable.
std::string shown(std::optional<std::uint8_t> byte) {
  return byte ? hex(*byte) : "none";
}

// The byte that the table gives `character`, if the set may send it.
std::optional<std::uint8_t> table_byte(const char32_t* characters, char32_t character) {
  // Controls are in the tables too, so they have to be ruled out before the search.
  if (!printable(character)) return std::nullopt;
  for (int byte = 0; byte < 256; ++byte) {
    if (characters[byte] == character) return static_cast<std::uint8_t>(byte);
  }
  return std::nullopt;
}

// Reading and sending differ for controls: those below 0x20 and 0x7F are read as themselves but
// not sent, while the C1 range is not even read.
TEST(CharsetTable, EveryByteReadsAsItsCharacterAndIsSentBack) {
  for (const EightBitSet& set : eight_bit_sets) {
    for (int byte = 0; byte < 256; ++byte) {
      SCOPED_TRACE(std::string(set.name) + " byte " + hex(static_cast<std::uint32_t>(byte)));
      const char32_t character = set.characters[byte];
      const std::optional<char32_t> read =
          platform::vt::charset_character(set.charset, static_cast<std::uint8_t>(byte));
      if (c1_control(character)) {
        EXPECT_FALSE(read.has_value());
        continue;
      }
      ASSERT_TRUE(read.has_value());
      EXPECT_EQ(hex(*read), hex(character));
      const std::optional<std::uint8_t> sent = platform::vt::charset_byte(set.charset, character);
      if (printable(character)) {
        EXPECT_EQ(shown(sent), hex(static_cast<std::uint32_t>(byte)));
      } else {
        EXPECT_EQ(shown(sent), "none") << "a control is never sent";
      }
    }
  }
}

// Characters that the set does have are compared as well. For Latin-9, 0x20AC must give byte 0xA4
// while character 0xA4 itself must give none, since the euro took its place.
TEST(CharsetTable, NoCharacterOutsideTheSetHasAByte) {
  // Up to the euro sign and beyond, past every character of both sets.
  for (const EightBitSet& set : eight_bit_sets) {
    for (char32_t character = 0; character < 0x2200; ++character) {
      const std::optional<std::uint8_t> expected = table_byte(set.characters, character);
      const std::optional<std::uint8_t> sent = platform::vt::charset_byte(set.charset, character);
      EXPECT_EQ(shown(sent), shown(expected)) << set.name << " character " << hex(character);
    }
  }
}

TEST(CharsetTable, EveryCodePageGlyphIsSentAsTheSetsByteOrTheStandIn) {
  // The glyphs of the bytes that Python's code page 437 decodes to printable
  // characters; the PC glyphs of the control bytes are checked elsewhere.
  for (const EightBitSet& set : eight_bit_sets) {
    for (int byte = 0; byte < 256; ++byte) {
      const char32_t glyph = charset_tables::cp437[byte];
      if (!printable(glyph)) continue;
      const std::optional<std::uint8_t> own = table_byte(set.characters, glyph);
      std::string out;
      platform::vt::append_glyph(out, static_cast<std::uint8_t>(byte), set.charset);
      EXPECT_EQ(out, std::string(1, static_cast<char>(own ? *own : platform::vt::stand_in)))
          << set.name << " code page byte " << hex(static_cast<std::uint32_t>(byte));
    }
  }
}

// Bytes 0x80 to 0x9F could be taken as control codes by the terminal. The ascii set is included
// here, though it has no table above.
TEST(CharsetGlyph, NoC1ByteEverReachesAnEightBitTerminal) {
  for (const Charset charset : {Charset::latin1, Charset::latin9, Charset::ascii}) {
    for (int byte = 0; byte < 256; ++byte) {
      std::string out;
      platform::vt::append_glyph(out, static_cast<std::uint8_t>(byte), charset);
      // Must hold before the first byte is looked at; an 8-bit set gets exactly one byte for a
      // glyph.
      ASSERT_EQ(out.size(), 1u) << byte;
      // Where char is signed, 0xE9 would compare as negative, so the range check needs the
      // unsigned value.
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
  // An 'x' follows each byte that gives no character, to show that the decoder drops that byte
  // alone and reads on.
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
    // A new decoder for each case, so that no half-read sequence carries over.
    platform::vt::KeyDecoder decoder(c.charset);
    std::vector<platform::InputEvent> events;
    decoder.feed(c.typed, events);
    // Ends the input and adds to the same events, so a key press that comes out only now is still
    // counted.
    decoder.finish(events);
    std::vector<std::uint8_t> characters;
    for (const platform::InputEvent& event : events) {
      // Releases are passed over, or a key reported both down and up would count twice.
      if (event.key_down) characters.push_back(event.character);
    }
    EXPECT_EQ(characters, c.characters) << c.name;
  }
}

// Unlike a typed byte, one that cannot be translated leaves a question mark, so "a\x85" keeps its
// length of two. In UTF-8 the two bytes of e acute shrink to the single 0x82.
TEST(CharsetArguments, ArgumentsAreReadInTheSet) {
  EXPECT_EQ(platform::vt::code_page_from_charset("\xe9t\xe9", Charset::latin1), "\x82t\x82");
  EXPECT_EQ(platform::vt::code_page_from_charset("a\x85", Charset::latin1), "a?");
  EXPECT_EQ(platform::vt::code_page_from_charset("\xe9", Charset::ascii), "?");
  EXPECT_EQ(platform::vt::code_page_from_charset("\xc3\xa9", Charset::utf8), "\x82");
}

}  // namespace
