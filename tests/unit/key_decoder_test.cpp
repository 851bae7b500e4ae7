#include "platform/vt/key_decoder.h"
#include "support/key.h"
#include "support/named_case.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

using platform::InputEvent;
using platform::vt::decode_keys;
using platform::vt::KeyDecoder;
using test_support::Key;
using test_support::key_of;
namespace control_key = platform::control_key;

// The span looks at the text's own storage and copies nothing, so the text must outlive it. The
// length comes from the view, which keeps a zero byte such as the one in ControlAt.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The keys of the events, checking that each key comes as a press followed
// by its release, as a keyboard reports it.
std::vector<Key> keys_of(const std::vector<InputEvent>& events) {
  std::vector<Key> keys;
  EXPECT_EQ(events.size() % 2, 0u) << "a press without its release";
  // The bound i + 1 keeps an unpaired last event from being read past the end; the check above has
  // then already failed the test, but as an EXPECT it does not leave the function.
  for (std::size_t i = 0; i + 1 < events.size(); i += 2) {
    const InputEvent& down = events[i];
    const InputEvent& up = events[i + 1];
    EXPECT_EQ(down.type, InputEvent::Type::key);
    EXPECT_TRUE(down.key_down);
    EXPECT_FALSE(up.key_down);
    EXPECT_EQ(up.type, InputEvent::Type::key);
    EXPECT_EQ(up.character, down.character);
    EXPECT_EQ(up.scan_code, down.scan_code);
    EXPECT_EQ(up.control_state, down.control_state);
    keys.push_back(key_of(down));
  }
  return keys;
}

constexpr std::uint16_t alt = control_key::left_alt;
constexpr std::uint16_t ctrl = control_key::left_ctrl;
constexpr std::uint16_t shift = control_key::shift;
constexpr std::uint16_t num_lock = control_key::num_lock;

// The three values are character, scan code and control state. Keys that type nothing have
// character 0 and are told apart by scan code alone: up is 0x48 with character 0, while the keypad
// 8 has the same scan code with character '8' and Num Lock.
constexpr Key enter{13, 0x1C, 0};
constexpr Key backspace{8, 0x0E, 0};
constexpr Key escape{27, 0x01, 0};
constexpr Key up{0, 0x48, 0};
constexpr Key down{0, 0x50, 0};
constexpr Key left{0, 0x4B, 0};
constexpr Key right{0, 0x4D, 0};
constexpr Key home{0, 0x47, 0};
constexpr Key end{0, 0x4F, 0};
constexpr Key page_up{0, 0x49, 0};
constexpr Key page_down{0, 0x51, 0};
constexpr Key insert{0, 0x52, 0};
constexpr Key del{0, 0x53, 0};

// F1 to F10 have consecutive scan codes from 0x3B, so F5 is 0x3B + 4 = 0x3F and F10 is 0x44. F11
// and F12 lie outside that run and need their own lines. The number must be 1 to 12; nothing
// checks it.
constexpr Key function_key(int number) {
  if (number == 11) return Key{0, 0x57, 0};
  if (number == 12) return Key{0, 0x58, 0};
  return Key{0, static_cast<std::uint8_t>(0x3B + number - 1), 0};
}

// The key is taken by value, so the shared constants stay unchanged. The state replaces the old
// one and is not added to it.
constexpr Key with(Key key, std::uint16_t state) {
  key.control_state = state;
  return key;
}

// An empty key list means that the bytes must type nothing at all, not even a part of themselves.
struct DecoderCase : test_support::NamedCase {
  std::string bytes;
  std::vector<Key> keys;
};

const std::vector<DecoderCase> decoder_cases = {
    // Character keys with their US-layout scan codes; no shift state is known.
    {"LowerLetter", "a", {{'a', 0x1E, 0}}},
    {"UpperLetter", "Q", {{'Q', 0x10, 0}}},
    {"Digit", "1", {{'1', 0x02, 0}}},
    {"ShiftedDigit", "!", {{'!', 0x02, 0}}},
    {"Zero", "0", {{'0', 0x0B, 0}}},
    {"Blank", " ", {{' ', 0x39, 0}}},
    {"Punctuation",
     ",./;'[]\\-=`",
     {{',', 0x33, 0},
      {'.', 0x34, 0},
      {'/', 0x35, 0},
      {';', 0x27, 0},
      {'\'', 0x28, 0},
      {'[', 0x1A, 0},
      {']', 0x1B, 0},
      {'\\', 0x2B, 0},
      {'-', 0x0C, 0},
      {'=', 0x0D, 0},
      {'`', 0x29, 0}}},
    {"ShiftedPunctuation",
     "<>?:\"{}|_+~@",
     {{'<', 0x33, 0},
      {'>', 0x34, 0},
      {'?', 0x35, 0},
      {':', 0x27, 0},
      {'"', 0x28, 0},
      {'{', 0x1A, 0},
      {'}', 0x1B, 0},
      {'|', 0x2B, 0},
      {'_', 0x0C, 0},
      {'+', 0x0D, 0},
      {'~', 0x29, 0},
      {'@', 0x03, 0}}},
    {"Word", "zip", {{'z', 0x2C, 0}, {'i', 0x17, 0}, {'p', 0x19, 0}}},
    // Keys with control bytes.
    {"EnterCarriageReturn", "\r", {enter}},
    {"EnterLineFeed", "\n", {enter}},
    {"BackspaceDelete", "\x7f", {backspace}},
    {"BackspaceControlH", "\x08", {backspace}},
    {"Tab", "\t", {{9, 0x0F, 0}}},
    {"ControlC", "\x03", {{3, 0x2E, 0}}},
    {"ControlA", "\x01", {{1, 0x1E, 0}}},
    {"ControlZ", "\x1a", {{26, 0x2C, 0}}},
    {"ControlAt", std::string(1, '\0'), {{0, 0x03, 0}}},
    {"ControlBackslash", "\x1c", {{0x1C, 0x2B, 0}}},
    // Escape alone, and ESC as the Alt prefix.
    {"EscapeAlone", "\x1b", {escape}},
    {"EscapeTwice", "\x1b\x1b", {escape, escape}},
    {"AltLetter", "\x1bx", {{'x', 0x2D, alt}}},
    {"AltDigit",
     "\x1b"
     "5",
     {{'5', 0x06, alt}}},
    {"AltEnter", "\x1b\r", {with(enter, alt)}},
    {"AltBracketAlone", "\x1b[", {{'[', 0x1A, alt}}},
    {"AltCapitalOAlone", "\x1bO", {{'O', 0x18, alt}}},
    {"EscapeThenArrow", "\x1b\x1b[A", {escape, up}},
    // Cursor and editing keys.
    {"UpCsi", "\x1b[A", {up}},
    {"DownCsi", "\x1b[B", {down}},
    {"RightCsi", "\x1b[C", {right}},
    {"LeftCsi", "\x1b[D", {left}},
    {"UpSs3", "\x1bOA", {up}},
    {"DownSs3", "\x1bOB", {down}},
    {"RightSs3", "\x1bOC", {right}},
    {"LeftSs3", "\x1bOD", {left}},
    {"HomeCsi", "\x1b[H", {home}},
    {"EndCsi", "\x1b[F", {end}},
    {"HomeSs3", "\x1bOH", {home}},
    {"EndSs3", "\x1bOF", {end}},
    {"HomeTilde1", "\x1b[1~", {home}},
    {"HomeTilde7", "\x1b[7~", {home}},
    {"EndTilde4", "\x1b[4~", {end}},
    {"EndTilde8", "\x1b[8~", {end}},
    {"Insert", "\x1b[2~", {insert}},
    {"Delete", "\x1b[3~", {del}},
    {"PageUp", "\x1b[5~", {page_up}},
    {"PageDown", "\x1b[6~", {page_down}},
    // Function keys in the forms that terminals use.
    {"F1Ss3", "\x1bOP", {function_key(1)}},
    {"F2Ss3", "\x1bOQ", {function_key(2)}},
    {"F3Ss3", "\x1bOR", {function_key(3)}},
    {"F4Ss3", "\x1bOS", {function_key(4)}},
    {"F1Tilde", "\x1b[11~", {function_key(1)}},
    {"F4Tilde", "\x1b[14~", {function_key(4)}},
    {"F5", "\x1b[15~", {function_key(5)}},
    {"F6", "\x1b[17~", {function_key(6)}},
    {"F7", "\x1b[18~", {function_key(7)}},
    {"F8", "\x1b[19~", {function_key(8)}},
    {"F9", "\x1b[20~", {function_key(9)}},
    {"F10", "\x1b[21~", {function_key(10)}},
    {"F11", "\x1b[23~", {function_key(11)}},
    {"F12", "\x1b[24~", {function_key(12)}},
    {"F1LinuxConsole", "\x1b[[A", {function_key(1)}},
    {"F5LinuxConsole", "\x1b[[E", {function_key(5)}},
    // Modifiers that the sequence itself states.
    {"ControlUp", "\x1b[1;5A", {with(up, ctrl)}},
    {"AltLeft", "\x1b[1;3D", {with(left, alt)}},
    {"ShiftF1", "\x1b[1;2P", {with(function_key(1), shift)}},
    {"ControlDelete", "\x1b[3;5~", {with(del, ctrl)}},
    {"ShiftF5", "\x1b[15;2~", {with(function_key(5), shift)}},
    {"BackTab", "\x1b[Z", {{9, 0x0F, shift}}},
    // Older terminals put the modifier alone into an SS3 sequence.
    {"ControlUpSs3", "\x1bO5A", {with(up, ctrl)}},
    {"ShiftF1Ss3", "\x1bO2P", {with(function_key(1), shift)}},
    {"AltEndSs3", "\x1bO3F", {with(end, alt)}},
    {"KeypadEnter", "\x1bOM", {enter}},
    // The keypad in application mode types its characters, as with Num Lock.
    {"KeypadDigits",
     "\x1bOp\x1bOq\x1bOr\x1bOs\x1bOt\x1bOu\x1bOv\x1bOw\x1bOx\x1bOy",
     {{'0', 0x52, num_lock},
      {'1', 0x4F, num_lock},
      {'2', 0x50, num_lock},
      {'3', 0x51, num_lock},
      {'4', 0x4B, num_lock},
      {'5', 0x4C, num_lock},
      {'6', 0x4D, num_lock},
      {'7', 0x47, num_lock},
      {'8', 0x48, num_lock},
      {'9', 0x49, num_lock}}},
    {"KeypadSigns",
     "\x1bOn\x1bOk\x1bOm\x1bOj\x1bOo\x1bOX",
     {{'.', 0x53, num_lock},
      {'+', 0x4E, num_lock},
      {'-', 0x4A, num_lock},
      {'*', 0x37, num_lock},
      {'/', 0x35, num_lock},
      {'=', 0x0D, num_lock}}},
    {"KeypadDigitBetweenLetters",
     "a\x1bOqb",
     {{'a', 0x1E, 0}, {'1', 0x4F, num_lock}, {'b', 0x30, 0}}},
    // Characters beyond ASCII, as the code page byte.
    {"AccentedE", "\xc3\xa9", {{0x82, 0, 0}}},
    {"EnyeAndUmlaut", "\xc3\xb1\xc3\xbc", {{0xA4, 0, 0}, {0x81, 0, 0}}},
    {"LightShade", "\xe2\x96\x91", {{0xB0, 0, 0}}},
    {"AltAccentedE", "\x1b\xc3\xa9", {{0x82, 0, alt}}},
    {"EuroHasNoGlyph", "\xe2\x82\xac", {}},
    {"EmojiHasNoGlyph", "\xf0\x9f\x98\x80", {}},
    {"SmileyIsNoControlByte", "\xe2\x98\xba", {}},
    {"NoGlyphBetweenLetters",
     "a\xe2\x82\xac"
     "b",
     {{'a', 0x1E, 0}, {'b', 0x30, 0}}},
    // Malformed UTF-8 is dropped without taking good bytes with it.
    {"StrayContinuation",
     "\x80"
     "a",
     {{'a', 0x1E, 0}}},
    {"BrokenOffCharacter",
     "\xc3"
     "a",
     {{'a', 0x1E, 0}}},
    {"OverlongSlash",
     "\xc0\xaf"
     "b",
     {{'b', 0x30, 0}}},
    {"Surrogate",
     "\xed\xa0\x80"
     "c",
     {{'c', 0x2E, 0}}},
    {"NeverUsedByte",
     "\xff"
     "d",
     {{'d', 0x20, 0}}},
    {"BrokenOffAtEnd", "e\xe2\x96", {{'e', 0x12, 0}}},
    // Unknown sequences are dropped whole, never leaking their tail.
    {"UnknownTilde", "\x1b[99~z", {{'z', 0x2C, 0}}},
    {"BracketedPasteMarker", "\x1b[200~x", {{'x', 0x2D, 0}}},
    {"PrivateReply", "\x1b[?1;2cx", {{'x', 0x2D, 0}}},
    {"MouseReport", "\x1b[<0;10;5Mq", {{'q', 0x10, 0}}},
    {"TooManyParameters", "\x1b[1;2;3;4;5Ax", {{'x', 0x2D, 0}}},
    {"Intermediate", "\x1b[ qa", {{'a', 0x1E, 0}}},
    {"UnknownFinal", "\x1b[1;5Xy", {{'y', 0x15, 0}}},
    {"UnknownSs3", "\x1bOzk", {{'k', 0x25, 0}}},
    {"LongParameters", "\x1b[" + std::string(100, '1') + "~w", {{'w', 0x11, 0}}},
    {"UnfinishedSequenceAtEnd", "\x1b[12", {}},
    {"SequenceBrokenByEnter", "\x1b[1\r", {enter}},
    {"SequenceBrokenByEscape", "\x1b[1\x1b[B", {down}},
    {"LinuxConsoleUnknown", "\x1b[[Zm", {{'m', 0x32, 0}}},
    // An old-style mouse report carries three raw bytes, any of which may
    // look like a key or a lead byte; none of them is typed.
    {"OldMouseReport", "\x1b[M !!a", {{'a', 0x1E, 0}}},
    {"OldMouseReportOfHighBytes",
     "\x1b[M\xc3\xa9\xff"
     "b",
     {{'b', 0x30, 0}}},
    {"OldMouseReportOfControlBytes",
     "\x1b[M\r\x1b\x7f"
     "c",
     {{'c', 0x2E, 0}}},
    {"OldMouseReportCutShort", "\x1b[M #", {}},
    // In mode 1005 a coordinate past 95 is a two-byte UTF-8 character: a
    // click (press and release) between 1 and 2.
    {"MouseReportOfUtf8Coordinates",
     "1\x1b[M \xc3\x80!\x1b[M#\xc3\x80!2",
     {{'1', 0x02, 0}, {'2', 0x03, 0}}},
    {"MouseReportOfUtf8CoordinatesLastOfAll", "\x1b[M !\xdf\xbfz", {{'z', 0x2C, 0}}},
    {"MouseReportOfUtf8CoordinatesCutShort", "\x1b[M !\xc2", {}},
    // Replies to questions that another program asked: a colour, a
    // terminal's setting. They end with BEL or ESC \, and add nothing.
    {"OscReplyEndedByBell",
     "\x1b]11;rgb:0000/0000/0000\x07"
     "a",
     {{'a', 0x1E, 0}}},
    {"OscReplyEndedByStringTerminator", "\x1b]10;rgb:ffff/ffff/ffff\x1b\\b", {{'b', 0x30, 0}}},
    {"DcsReply", "\x1bP1$r0m\x1b\\c", {{'c', 0x2E, 0}}},
    {"ControlStringCutByEnter", "\x1b]11;rgb\r", {enter}},
    {"ControlStringCutByASequence", "\x1b]11;rgb\x1b[A", {up}},
    {"AltClosingBracketAlone", "\x1b]", {{']', 0x1B, alt}}},
    // A mixture, in order.
    {"Mixture",
     "ab\x1b[Dc\x7f\r",
     {{'a', 0x1E, 0}, {'b', 0x30, 0}, left, {'c', 0x2E, 0}, backspace, enter}},
};

class KeyDecoderTest : public testing::TestWithParam<DecoderCase> {};

// In an 8-bit character set the bytes 0x80-0x9F are controls: CSI, SS3, OSC
// and DCS come as one byte each, and what follows them is no text.
TEST(KeyDecoderEightBit, ControlIntroducersStartSequences) {
  const DecoderCase cases[] = {
      {"Csi",
       "\x9b"
       "A",
       {up}},
      {"CsiWithModifier",
       "\x9b"
       "1;5D",
       {with(left, ctrl)}},
      {"Ss3",
       "\x8f"
       "B",
       {down}},
      {"Osc",
       "\x9d"
       "11;rgb:0000/0000/0000\x9c"
       "a",
       {{'a', 0x1E, 0}}},
      {"Dcs",
       "\x90"
       "1$r0m\x1b\\b",
       {{'b', 0x30, 0}}},
      {"LetterAfterASequence",
       "\x9b"
       "Cx",
       {right, {'x', 0x2D, 0}}},
  };
  for (const DecoderCase& c : cases) {
    KeyDecoder decoder(platform::vt::Charset::latin1);
    std::vector<InputEvent> events;
    decoder.feed(bytes_of(c.bytes), events);
    decoder.finish(events);
    EXPECT_EQ(keys_of(events), c.keys) << c.name;
  }
}

// EscapeAlone and AltBracketAlone show that decode_keys also finishes: their bytes could begin a
// longer sequence and become keys only at the end of input.
TEST_P(KeyDecoderTest, DecodesWholeInput) {
  const DecoderCase& c = GetParam();
  EXPECT_EQ(keys_of(decode_keys(bytes_of(c.bytes))), c.keys);
}

TEST_P(KeyDecoderTest, DecodesInputSplitAnywhere) {
  // A terminal's bytes may arrive in any pieces; the keys must not change.
  const DecoderCase& c = GetParam();
  // The range includes 0 and the full length, so an empty piece is fed too and must change
  // nothing. With "\x1b[A" split at 1, the first feed sees a lone ESC and must keep it.
  for (std::size_t split = 0; split <= c.bytes.size(); ++split) {
    KeyDecoder decoder;
    std::vector<InputEvent> events;
    const std::string_view all = c.bytes;
    decoder.feed(bytes_of(all.substr(0, split)), events);
    decoder.feed(bytes_of(all.substr(split)), events);
    // finish comes only after both pieces. Called between them, it would turn the held ESC of
    // "\x1b[A" into an Escape key, and the rest would be typed as characters.
    decoder.finish(events);
    EXPECT_EQ(keys_of(events), c.keys) << "split at " << split;
  }
}

TEST_P(KeyDecoderTest, DecodesInputByteByByte) {
  const DecoderCase& c = GetParam();
  KeyDecoder decoder;
  std::vector<InputEvent> events;
  // The view points at the loop's own copy of the byte, which is gone after the step, so the
  // decoder must keep the bytes it holds back itself and not refer to the caller's. This run also
  // takes a long sequence through each of its unfinished states, where a split has only one.
  for (const char byte : c.bytes) decoder.feed(bytes_of(std::string_view(&byte, 1)), events);
  decoder.finish(events);
  EXPECT_EQ(keys_of(events), c.keys);
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyDecoderTest, testing::ValuesIn(decoder_cases),
                         testing::PrintToStringParamName());

struct PendingCase : test_support::NamedCase {
  std::string bytes;
  bool pending;
  // Counted in keys, not events: a press and its release are one.
  std::size_t keys_before_finish;
};

class KeyDecoderPendingTest : public testing::TestWithParam<PendingCase> {};

TEST_P(KeyDecoderPendingTest, HoldsBackOnlyIncompleteSequences) {
  // The caller waits for the time-out only while something is held back, and
  // nothing complete may wait for it.
  const PendingCase& c = GetParam();
  KeyDecoder decoder;
  std::vector<InputEvent> events;
  decoder.feed(bytes_of(c.bytes), events);
  // pending must be read before finish, which empties the decoder whatever was held.
  EXPECT_EQ(decoder.pending(), c.pending);
  EXPECT_EQ(keys_of(events).size(), c.keys_before_finish);
  // What finish makes of the held bytes is not compared here; the decoder_cases table covers that
  // for inputs such as a lone ESC.
  decoder.finish(events);
  EXPECT_FALSE(decoder.pending());
}

// A lone ESC may be the Escape key or the start of a sequence, so it waits. ESC and q is complete
// as Alt with q, whereas ESC and [ may still become an arrow. After "\x1b[[" one more letter is
// due. The byte C3 waits for its second half.
INSTANTIATE_TEST_SUITE_P(Keys, KeyDecoderPendingTest,
                         testing::Values(PendingCase{"Letter", "a", false, 1},
                                         PendingCase{"LoneEscape", "\x1b", true, 0},
                                         PendingCase{"EscapeBracket", "\x1b[", true, 0},
                                         PendingCase{"HalfArrow", "\x1b[1;5", true, 0},
                                         PendingCase{"WholeArrow", "\x1b[A", false, 1},
                                         PendingCase{"HalfCharacter", "\xc3", true, 0},
                                         PendingCase{"WholeCharacter", "\xc3\xa9", false, 1},
                                         PendingCase{"AltLetter", "\x1bq", false, 1},
                                         PendingCase{"LinuxPrefix", "\x1b[[", true, 0}),
                         testing::PrintToStringParamName());

TEST(KeyDecoderProperty, AnyTwoBytesGiveWholeKeys) {
  // Every input is valid: whatever the bytes, the decoder ends with nothing
  // held back and every key as a press and its release.
  for (int first = 0; first < 256; ++first) {
    for (int second = 0; second < 256; ++second) {
      const std::uint8_t bytes[] = {static_cast<std::uint8_t>(first),
                                    static_cast<std::uint8_t>(second)};
      const std::vector<InputEvent> events = decode_keys(bytes);
      // ASSERT stops at the first bad pair of bytes, which the message names, instead of reporting
      // up to 65536 of them.
      ASSERT_EQ(events.size() % 2, 0u) << first << " " << second;
      // Two bytes can type at most two keys, and each key is two events.
      ASSERT_LE(events.size(), 4u) << first << " " << second;
      for (std::size_t i = 0; i < events.size(); ++i) {
        // Even positions must be presses and odd ones releases, which also rules out two presses
        // in a row.
        ASSERT_EQ(events[i].key_down, i % 2 == 0) << first << " " << second;
      }
    }
  }
}

TEST(KeyDecoderProperty, EveryPrintableAsciiByteIsItsOwnKey) {
  // The loop ends at 0x7E because 0x7F is decoded as Backspace.
  for (int byte = 0x20; byte < 0x7F; ++byte) {
    const std::uint8_t input[] = {static_cast<std::uint8_t>(byte)};
    const std::vector<Key> keys = keys_of(decode_keys(input));
    ASSERT_EQ(keys.size(), 1u) << byte;
    EXPECT_EQ(keys[0].character, byte);
    EXPECT_NE(keys[0].scan_code, 0) << "no scan code for " << byte;
    // Capitals and shifted signs have state 0 as well: the byte 'A' does not say how it was typed,
    // so no shift is reported.
    EXPECT_EQ(keys[0].control_state, 0);
  }
}

}  // namespace
