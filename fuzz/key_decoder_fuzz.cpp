// Fuzzes the decoder of terminal keyboard bytes into PC key events.

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "platform/vt/code_page.h"
#include "platform/vt/key_decoder.h"
#include "support/us_keyboard_rows.h"

namespace {

using platform::InputEvent;
namespace control_key = platform::control_key;

// The scan code of the key that types `c` (a control byte: with Ctrl), from
// the keyboard rows: an oracle kept apart from the decoder's own table.
std::uint8_t scan_code_of(std::uint8_t c) {
  if (c >= 1 && c <= 26) c = static_cast<std::uint8_t>('a' + c - 1);
  if (c == 0) c = '@';
  if (c == 0x1C) c = '\\';
  if (c == 0x1D) c = ']';
  if (c == 0x1E) c = '^';
  if (c == 0x1F) c = '_';
  for (const test_support::KeyboardRow& row : test_support::us_keyboard_rows) {
    for (std::size_t i = 0; i < row.plain.size(); ++i) {
      if (row.plain[i] == c || row.shifted[i] == c) {
        return static_cast<std::uint8_t>(row.first_scan_code + i);
      }
    }
  }
  return 0;
}

bool contains(std::string_view input, std::string_view part) {
  return input.find(part) != std::string_view::npos;
}

// Scan codes of the keys that have no character: Escape, Backspace, Tab,
// Enter, F1 to F12, and the cursor block.
bool is_function_key(std::uint8_t scan_code) {
  return (scan_code >= 0x3B && scan_code <= 0x44) || scan_code == 0x47 || scan_code == 0x48 ||
         scan_code == 0x49 || scan_code == 0x4B || scan_code == 0x4D ||
         (scan_code >= 0x4F && scan_code <= 0x53) || scan_code == 0x57 || scan_code == 0x58;
}

// The numeric keypad's keys by character, as in application mode (ESC O and
// a letter) they type with Num Lock on: 7 8 9 - 4 5 6 + 1 2 3 0 . on the
// keypad's scan codes, * and / on theirs, and = (no keypad key) on its own.
std::uint8_t keypad_scan_code_of(std::uint8_t c) {
  constexpr std::string_view block = "789-456+1230.";
  const std::size_t at = block.find(static_cast<char>(c));
  if (at != std::string_view::npos) return static_cast<std::uint8_t>(0x47 + at);
  if (c == '*') return 0x37;
  if (c == '/') return 0x35;
  if (c == '=') return 0x0D;
  return 0;
}

void check_key(const InputEvent& event, std::string_view input) {
  const std::uint8_t c = event.character;
  const bool has_escape = contains(input, "\x1b");
  if ((event.control_state & control_key::num_lock) != 0) {
    FUZZ_CHECK(contains(input, "\x1bO"));
    FUZZ_CHECK(keypad_scan_code_of(c) != 0 && event.scan_code == keypad_scan_code_of(c));
    FUZZ_CHECK((event.control_state & ~(control_key::num_lock | control_key::left_alt |
                                        control_key::left_ctrl | control_key::shift)) == 0);
    return;
  }
  // Modifiers only ever come from escape sequences (or ESC before a key).
  FUZZ_CHECK((event.control_state &
              ~(control_key::left_alt | control_key::left_ctrl | control_key::shift)) == 0);
  FUZZ_CHECK(event.control_state == 0 || has_escape);

  if (c >= 0x80) {
    // Typed in UTF-8: the input holds the glyph's encoding, and no scan code.
    std::string utf8;
    platform::vt::append_glyph(utf8, c);
    FUZZ_CHECK(contains(input, utf8));
    FUZZ_CHECK(event.scan_code == 0);
    return;
  }
  switch (c) {
    case 27:
      FUZZ_CHECK(event.scan_code == 0x01 && has_escape);
      return;
    case 8:
      FUZZ_CHECK(event.scan_code == 0x0E);
      FUZZ_CHECK(contains(input, "\x08") || contains(input, "\x7f"));
      return;
    case 9:
      FUZZ_CHECK(event.scan_code == 0x0F);
      FUZZ_CHECK(contains(input, "\t") || contains(input, "\x1b["));
      return;
    case 13:
      FUZZ_CHECK(event.scan_code == 0x1C);
      FUZZ_CHECK(contains(input, "\r") || contains(input, "\n") || contains(input, "\x1bO"));
      return;
    case 0x0A:
    case 0x7F:
      FUZZ_CHECK(false);  // always reported as Enter and Backspace
      return;
    case 0:
      if (event.scan_code == scan_code_of(0)) {
        FUZZ_CHECK(contains(input, std::string_view("\0", 1)));
      } else {
        FUZZ_CHECK(is_function_key(event.scan_code) && has_escape);
      }
      return;
    default:
      // An ASCII key: its own byte came in (or ESC [ / ESC O cut short).
      FUZZ_CHECK(event.scan_code == scan_code_of(c));
      FUZZ_CHECK(contains(input, std::string(1, static_cast<char>(c))));
      return;
  }
}

// Keys whose sequences are known, each with the key it must give.
struct KnownKey {
  std::string_view sequence;  // after ESC, or the byte itself when not
  bool escape;
  std::uint8_t character;
  std::uint8_t scan_code;
};
constexpr KnownKey known_keys[] = {
    {"[A", true, 0, 0x48},   {"[B", true, 0, 0x50},    {"[C", true, 0, 0x4D},
    {"[D", true, 0, 0x4B},   {"[H", true, 0, 0x47},    {"[F", true, 0, 0x4F},
    {"OA", true, 0, 0x48},   {"OD", true, 0, 0x4B},    {"OP", true, 0, 0x3B},
    {"OQ", true, 0, 0x3C},   {"OR", true, 0, 0x3D},    {"OS", true, 0, 0x3E},
    {"[[A", true, 0, 0x3B},  {"[[E", true, 0, 0x3F},   {"[Z", true, 9, 0x0F},
    {"OM", true, 13, 0x1C},  {"\r", false, 13, 0x1C},  {"\x7f", false, 8, 0x0E},
    {"\t", false, 9, 0x0F},  {"z", false, 'z', 0x2C},  {"?", false, '?', 0x35},
    {"~", false, '~', 0x29}, {"\x01", false, 1, 0x1E}, {"\x1a", false, 26, 0x2C},
};

// "ESC [ n ~" keys by n.
struct NumberedKey {
  int number;
  std::uint8_t scan_code;
};
constexpr NumberedKey numbered_keys[] = {
    {1, 0x47},  {2, 0x52},  {3, 0x53},  {4, 0x4F},  {5, 0x49},  {6, 0x51},  {7, 0x47},
    {8, 0x4F},  {11, 0x3B}, {12, 0x3C}, {13, 0x3D}, {14, 0x3E}, {15, 0x3F}, {17, 0x40},
    {18, 0x41}, {19, 0x42}, {20, 0x43}, {21, 0x44}, {23, 0x57}, {24, 0x58},
};

// An xterm modifier parameter: one plus Shift 1, Alt 2, Ctrl 4, Meta 8.
std::uint16_t modifiers_of(int parameter) {
  const int bits = parameter - 1;
  std::uint16_t state = 0;
  if ((bits & 1) != 0) state |= control_key::shift;
  if ((bits & 10) != 0) state |= control_key::left_alt;
  if ((bits & 4) != 0) state |= control_key::left_ctrl;
  return state;
}

// Builds a run of known keys from the fuzz input and checks that each comes
// out as the key it stands for, in order.
void check_known_keys(std::span<const std::uint8_t> choices) {
  std::string typed;
  std::vector<InputEvent> expected;
  for (std::size_t i = 0; i + 1 < choices.size(); i += 2) {
    const std::uint8_t pick = choices[i];
    const int modifier = 2 + choices[i + 1] % 15;
    if (pick % 4 == 3) {
      // Well-formed sequences that name no key give nothing at all.
      constexpr std::string_view ignored[] = {"\x1b[1;2;3A", "\x1b[?25h", "\x1b[99~",
                                              "\x1b[2 q",    "\x1b[5C",   "\x1b[>0;1c"};
      typed += ignored[(pick / 4) % std::size(ignored)];
      continue;
    }
    InputEvent key;
    key.type = InputEvent::Type::key;
    key.key_down = true;
    if (pick % 3 == 0) {
      const KnownKey& known = known_keys[(pick / 3) % std::size(known_keys)];
      if (known.escape) typed += '\x1b';
      typed += known.sequence;
      key.character = known.character;
      key.scan_code = known.scan_code;
      if (known.sequence == "[Z") key.control_state = control_key::shift;
    } else if (pick % 3 == 1) {
      const NumberedKey& numbered = numbered_keys[(pick / 3) % std::size(numbered_keys)];
      typed += "\x1b[" + std::to_string(numbered.number) + ";" + std::to_string(modifier) + "~";
      key.scan_code = numbered.scan_code;
      key.control_state = modifiers_of(modifier);
    } else {
      constexpr std::string_view letters = "ABCDHF";
      constexpr std::uint8_t scan_codes[] = {0x48, 0x50, 0x4D, 0x4B, 0x47, 0x4F};
      const std::size_t which = (pick / 3) % letters.size();
      typed += "\x1b[1;" + std::to_string(modifier) + letters[which];
      key.scan_code = scan_codes[which];
      key.control_state = modifiers_of(modifier);
    }
    expected.push_back(key);
  }
  const auto events = platform::vt::decode_keys(
      std::span(reinterpret_cast<const std::uint8_t*>(typed.data()), typed.size()));
  FUZZ_CHECK(events.size() == 2 * expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    FUZZ_CHECK(events[2 * i].character == expected[i].character);
    FUZZ_CHECK(events[2 * i].scan_code == expected[i].scan_code);
    FUZZ_CHECK(events[2 * i].control_state == expected[i].control_state);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::vector<InputEvent> events = platform::vt::decode_keys(bytes);

  // Every key is one key-down and one key-up event alike in all else, and
  // each key takes at least one byte.
  FUZZ_CHECK(events.size() % 2 == 0);
  FUZZ_CHECK(events.size() / 2 <= size);
  // A modifier is held for one key only, and it takes an ESC to say so.
  std::size_t modified = 0;
  for (std::size_t i = 0; i < events.size(); i += 2) {
    if (events[i].control_state != 0) ++modified;
  }
  FUZZ_CHECK(modified <= static_cast<std::size_t>(std::count(input.begin(), input.end(), '\x1b')));
  for (std::size_t i = 0; i < events.size(); i += 2) {
    const InputEvent& down = events[i];
    const InputEvent& up = events[i + 1];
    FUZZ_CHECK(down.type == InputEvent::Type::key && up.type == InputEvent::Type::key);
    FUZZ_CHECK(down.key_down && !up.key_down);
    FUZZ_CHECK(down.character == up.character && down.scan_code == up.scan_code &&
               down.control_state == up.control_state);
    check_key(down, input);
  }

  // Printable ASCII without ESC is typed as it is, one key per byte.
  bool printable = true;
  for (const std::uint8_t byte : bytes) printable = printable && byte >= 0x20 && byte < 0x7F;
  if (printable) {
    FUZZ_CHECK(events.size() == 2 * size);
    for (std::size_t i = 0; i < size; ++i) {
      FUZZ_CHECK(events[2 * i].character == bytes[i] && events[2 * i].control_state == 0);
    }
  }

  // Text typed in the terminal's UTF-8, glyph by glyph, comes back as the
  // code page bytes whose glyphs were typed. (Below 0x80 only printable
  // ASCII: the control glyphs are for showing, never taken from the keyboard.)
  std::string typed;
  std::vector<std::uint8_t> expected;
  for (const std::uint8_t byte : bytes) {
    if (byte >= 0x20 && byte < 0x7F) {
      typed += static_cast<char>(byte);
    } else if (byte >= 0x80) {
      platform::vt::append_glyph(typed, byte);
    } else {
      continue;
    }
    expected.push_back(byte);
  }
  const auto typed_events = platform::vt::decode_keys(
      std::span(reinterpret_cast<const std::uint8_t*>(typed.data()), typed.size()));
  FUZZ_CHECK(typed_events.size() == 2 * expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    FUZZ_CHECK(typed_events[2 * i].character == expected[i]);
    FUZZ_CHECK(typed_events[2 * i].control_state == 0);
  }

  check_known_keys(bytes);

  // However the bytes are split over reads, the keys are the same.
  platform::vt::KeyDecoder decoder;
  std::vector<InputEvent> pieced;
  std::size_t at = 0;
  std::size_t step = 0;
  while (at < size) {
    const std::size_t length = std::min<std::size_t>(size - at, 1 + (data[step++ % size] % 7));
    decoder.feed(bytes.subspan(at, length), pieced);
    at += length;
  }
  decoder.finish(pieced);
  FUZZ_CHECK(!decoder.pending());
  FUZZ_CHECK(pieced.size() == events.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    FUZZ_CHECK(pieced[i].character == events[i].character &&
               pieced[i].scan_code == events[i].scan_code &&
               pieced[i].control_state == events[i].control_state &&
               pieced[i].key_down == events[i].key_down);
  }
  return 0;
}
