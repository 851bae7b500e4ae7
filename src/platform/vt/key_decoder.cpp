#include "platform/vt/key_decoder.h"

#include <array>
#include <optional>
#include <string_view>

#include "platform/key_layout.h"
#include "platform/vt/code_page.h"

namespace platform::vt {

namespace {

constexpr std::uint8_t esc = 0x1B;

// An old-style mouse report, ESC [ M, is followed by this many fields.
constexpr std::size_t mouse_report_fields = 3;

// The introducers of the 8-bit controls, sent by a terminal whose character
// set leaves 0x80-0x9F to them.
constexpr std::uint8_t c1_dcs = 0x90;
constexpr std::uint8_t c1_ss3 = 0x8F;
constexpr std::uint8_t c1_csi = 0x9B;
constexpr std::uint8_t c1_st = 0x9C;
constexpr std::uint8_t c1_osc = 0x9D;

constexpr std::uint8_t bel = 0x07;
constexpr std::uint8_t can = 0x18;
constexpr std::uint8_t sub = 0x1A;

bool is_continuation(std::uint8_t byte) {
  return byte >= 0x80 && byte <= 0xBF;
}

// How far the bytes of a mouse report go: `more` while undecided; `utf8`
// when they are three fields of mode 1005 (a coordinate past 95 is a
// two-byte character); `raw` when they cannot be, so the report is three raw
// bytes. Bytes that are UTF-8 by chance count as UTF-8: a window of over 160
// columns or rows is rarer than a pointer past column 95.
enum class ReportVerdict : std::uint8_t { more, utf8, raw };

ReportVerdict report_verdict(const std::uint8_t* bytes, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t field = 0; field < mouse_report_fields; ++field) {
    if (at >= count) return ReportVerdict::more;
    const std::uint8_t lead = bytes[at];
    if (lead < 0x80) {
      ++at;
      continue;
    }
    if (lead < 0xC2 || lead > 0xDF) return ReportVerdict::raw;
    if (at + 1 >= count) return ReportVerdict::more;
    if (!is_continuation(bytes[at + 1])) return ReportVerdict::raw;
    at += 2;
  }
  return ReportVerdict::utf8;
}

// The scan code of every ASCII byte: the key that types it, or for a control
// byte the key that gives it together with Ctrl.
constexpr std::array<std::uint8_t, 128> make_ascii_scan_codes() {
  std::array<std::uint8_t, 128> codes{};
  for (const KeyCap& key : us_layout) {
    codes[static_cast<std::uint8_t>(key.plain)] = key.scan_code;
    codes[static_cast<std::uint8_t>(key.shifted)] = key.scan_code;
  }
  for (int letter = 'a'; letter <= 'z'; ++letter) codes[letter - 'a' + 1] = codes[letter];
  codes[0x00] = codes['@'];
  codes[0x1C] = codes['\\'];
  codes[0x1D] = codes[']'];
  codes[0x1E] = codes['^'];
  codes[0x1F] = codes['_'];
  return codes;
}

constexpr std::array<std::uint8_t, 128> ascii_scan_codes = make_ascii_scan_codes();

// The keys of "CSI n ~", by n.
struct TildeKey {
  int number;
  std::uint8_t scan_code;
};

constexpr std::array<TildeKey, 20> tilde_keys = {{
    {1, scan::home},    {2, scan::insert},    {3, scan::del},     {4, scan::end},
    {5, scan::page_up}, {6, scan::page_down}, {7, scan::home},    {8, scan::end},
    {11, scan::f1},     {12, scan::f1 + 1},   {13, scan::f1 + 2}, {14, scan::f1 + 3},
    {15, scan::f1 + 4}, {17, scan::f1 + 5},   {18, scan::f1 + 6}, {19, scan::f1 + 7},
    {20, scan::f1 + 8}, {21, scan::f1 + 9},   {23, scan::f11},    {24, scan::f12},
}};

// The keys named by the final byte alone, in CSI and SS3 sequences alike.
struct LetterKey {
  char final_byte;
  std::uint8_t scan_code;
};

constexpr std::array<LetterKey, 10> letter_keys = {{
    {'A', scan::up},
    {'B', scan::down},
    {'C', scan::right},
    {'D', scan::left},
    {'H', scan::home},
    {'F', scan::end},
    {'P', scan::f1},
    {'Q', scan::f1 + 1},
    {'R', scan::f1 + 2},
    {'S', scan::f1 + 3},
}};

// The numeric keypad in application mode (SS3 and a letter): each key types
// its character, as the keypad does with Num Lock on. The scan codes are the
// PC keypad's; '=' has no key there and is the main keyboard's.
struct KeypadKey {
  char final_byte;
  char character;
  std::uint8_t scan_code;
};

constexpr std::array<KeypadKey, 16> keypad_keys = {{
    {'p', '0', 0x52},
    {'q', '1', 0x4F},
    {'r', '2', 0x50},
    {'s', '3', 0x51},
    {'t', '4', 0x4B},
    {'u', '5', 0x4C},
    {'v', '6', 0x4D},
    {'w', '7', 0x47},
    {'x', '8', 0x48},
    {'y', '9', 0x49},
    {'n', '.', 0x53},
    {'k', '+', 0x4E},
    {'m', '-', 0x4A},
    {'j', '*', 0x37},
    {'o', '/', 0x35},
    {'X', '=', 0x0D},
}};

constexpr std::size_t max_parameter_bytes = 32;
constexpr std::size_t max_parameters = 4;

// The numbers of a parameter string such as "1;5"; an empty field is 0.
// Nothing when the string has anything but digits and semicolons (private
// markers, sub-parameters) or too many fields.
std::optional<std::array<int, max_parameters>> parse_parameters(std::string_view text,
                                                                std::size_t& count) {
  std::array<int, max_parameters> numbers{};
  count = 0;
  if (text.empty()) return numbers;
  count = 1;
  for (const char c : text) {
    if (c == ';') {
      if (count == max_parameters) return std::nullopt;
      ++count;
    } else if (c >= '0' && c <= '9') {
      int& number = numbers[count - 1];
      if (number > 9999) return std::nullopt;
      number = number * 10 + (c - '0');
    } else {
      return std::nullopt;
    }
  }
  return numbers;
}

// The control-key state that an xterm modifier parameter stands for: one plus
// a sum of 1 Shift, 2 Alt, 4 Ctrl and 8 Meta.
std::uint16_t modifier_state(int modifier) {
  if (modifier < 2 || modifier > 16) return 0;
  const int bits = modifier - 1;
  std::uint16_t state = 0;
  if ((bits & 1) != 0) state |= control_key::shift;
  if ((bits & (2 | 8)) != 0) state |= control_key::left_alt;
  if ((bits & 4) != 0) state |= control_key::left_ctrl;
  return state;
}

}  // namespace

void KeyDecoder::feed(std::span<const std::uint8_t> bytes, std::vector<InputEvent>& events) {
  for (const std::uint8_t byte : bytes) step(byte, events);
}

void KeyDecoder::finish(std::vector<InputEvent>& events) {
  const bool bare = parameters_.empty() && !intermediate_ && !overflow_;
  switch (state_) {
    case State::escape:
      alt_ = false;
      emit(27, scan::escape, 0, events);
      break;
    case State::csi:
      if (bare) emit('[', ascii_scan_codes['['], control_key::left_alt, events);
      break;
    case State::ss3:
      if (bare) emit('O', ascii_scan_codes['O'], control_key::left_alt, events);
      break;
    case State::control_string:
      // Nothing after the introducer: it was Alt with that key.
      if (string_introducer_ != 0) {
        emit(string_introducer_, ascii_scan_codes[string_introducer_], control_key::left_alt,
             events);
      }
      break;
    default:
      break;
  }
  reset();
}

void KeyDecoder::reset() {
  state_ = State::ground;
  alt_ = false;
  intermediate_ = false;
  overflow_ = false;
  parameters_.clear();
  utf8_.reset();
  report_count_ = 0;
  report_left_ = 0;
  string_introducer_ = 0;
}

void KeyDecoder::step(std::uint8_t byte, std::vector<InputEvent>& events) {
  switch (state_) {
    case State::ground:
      ground(byte, events);
      break;
    case State::escape:
      if (byte == esc) {
        // ESC ESC: the first was the Escape key, the second starts anew.
        emit(27, scan::escape, 0, events);
      } else if (byte == '[') {
        state_ = State::csi;
      } else if (byte == 'O') {
        state_ = State::ss3;
      } else if (byte == ']' || byte == 'P') {
        // An operating-system command or a device control string: a reply
        // (colours, a terminal's name), never a key, up to its terminator.
        state_ = State::control_string;
        string_introducer_ = byte;
      } else {
        // ESC before a key is how terminals send that key with Alt down.
        state_ = State::ground;
        alt_ = true;
        ground(byte, events);
      }
      break;
    case State::csi:
    case State::ss3:
      sequence(byte, events);
      break;
    case State::linux_function:
      if (byte >= 'A' && byte <= 'E') {
        reset();
        emit(0, static_cast<std::uint8_t>(scan::f1 + (byte - 'A')), 0, events);
      } else if (byte >= 0x20 && byte <= 0x7E) {
        reset();
      } else {
        reset();
        step(byte, events);
      }
      break;
    case State::utf8:
      utf8(byte, events);
      break;
    case State::mouse_report:
      mouse_report(byte, events);
      break;
    case State::control_string:
    case State::string_escape:
      control_string(byte, events);
      break;
  }
}

void KeyDecoder::mouse_report(std::uint8_t byte, std::vector<InputEvent>& events) {
  // Button and position: none of them is a key, whatever its value.
  if (report_left_ > 0) {
    if (--report_left_ == 0) reset();
    return;
  }
  report_[report_count_++] = byte;
  const ReportVerdict verdict = report_verdict(report_.data(), report_count_);
  if (verdict == ReportVerdict::more) return;
  if (verdict == ReportVerdict::utf8) {
    reset();
    return;
  }
  if (report_count_ < mouse_report_fields) {
    report_left_ = static_cast<int>(mouse_report_fields - report_count_);
    return;
  }
  // Three raw bytes; what came after them is read afresh.
  const std::array<std::uint8_t, 6> taken = report_;
  const std::size_t count = report_count_;
  reset();
  for (std::size_t i = mouse_report_fields; i < count; ++i) step(taken[i], events);
}

void KeyDecoder::control_string(std::uint8_t byte, std::vector<InputEvent>& events) {
  // Something came after the introducer, so it was no Alt key.
  string_introducer_ = 0;
  if (state_ == State::string_escape) {
    // ESC \ ends the string; ESC before anything else ends it and starts a
    // sequence of its own.
    reset();
    if (byte != '\\') {
      state_ = State::escape;
      step(byte, events);
    }
    return;
  }
  if (byte == esc) {
    state_ = State::string_escape;
  } else if (byte == bel || byte == can || byte == sub ||
             (byte == c1_st && charset_ != Charset::utf8)) {
    reset();
  } else if (byte < 0x20) {
    // No reply holds another control, but a key does (Enter): the string
    // was cut off, and the key is read afresh.
    reset();
    step(byte, events);
  }
}

void KeyDecoder::ground(std::uint8_t byte, std::vector<InputEvent>& events) {
  if (byte == esc) {
    state_ = State::escape;
    return;
  }
  switch (byte) {
    case 0x08:
    case 0x7F:
      // Terminals differ in what Backspace sends; both mean the same key.
      emit(8, scan::backspace, 0, events);
      return;
    case 0x09:
      emit(9, scan::tab, 0, events);
      return;
    case 0x0A:
    case 0x0D:
      emit(13, scan::enter, 0, events);
      return;
    default:
      break;
  }
  if (byte < 0x80) {
    emit(byte, ascii_scan_codes[byte], 0, events);
    return;
  }
  if (charset_ != Charset::utf8) {
    // An 8-bit terminal sends one byte a character; the C1 range is no
    // character at all, and its introducers start sequences as ESC does.
    if (byte == c1_csi || byte == c1_ss3 || byte == c1_osc || byte == c1_dcs) {
      const bool alt = alt_;
      reset();
      alt_ = alt;
      if (byte == c1_csi) state_ = State::csi;
      if (byte == c1_ss3) state_ = State::ss3;
      if (byte == c1_osc || byte == c1_dcs) state_ = State::control_string;
      return;
    }
    const std::optional<char32_t> character = charset_character(charset_, byte);
    const std::optional<std::uint8_t> typed = character ? byte_of(*character) : std::nullopt;
    const bool alt = alt_;
    reset();
    if (!typed || *typed < 0x80) return;
    alt_ = alt;
    emit(*typed, 0, 0, events);
    return;
  }
  if (utf8_.feed(byte) != Utf8Decoder::Step::pending) {
    // A stray continuation byte or one that UTF-8 never uses.
    alt_ = false;
    return;
  }
  state_ = State::utf8;
}

void KeyDecoder::utf8(std::uint8_t byte, std::vector<InputEvent>& events) {
  const Utf8Decoder::Step read = utf8_.feed(byte);
  if (read == Utf8Decoder::Step::pending) return;
  if (read == Utf8Decoder::Step::broken) {
    // The character broke off: drop it and read the byte afresh.
    reset();
    step(byte, events);
    return;
  }
  const std::optional<std::uint8_t> character =
      read == Utf8Decoder::Step::complete ? utf8_.typed_byte() : std::nullopt;
  const bool alt = alt_;
  reset();
  if (!character) return;
  alt_ = alt;
  emit(*character, 0, 0, events);
}

void KeyDecoder::sequence(std::uint8_t byte, std::vector<InputEvent>& events) {
  if (byte >= 0x30 && byte <= 0x3F) {
    if (!intermediate_ && parameters_.size() < max_parameter_bytes) {
      parameters_.push_back(static_cast<char>(byte));
    } else {
      overflow_ = true;
    }
  } else if (byte >= 0x20 && byte <= 0x2F) {
    intermediate_ = true;
  } else if (byte >= 0x40 && byte <= 0x7E) {
    dispatch(byte, events);
  } else {
    // No sequence has this byte: drop what came so far, read it afresh.
    reset();
    step(byte, events);
  }
}

void KeyDecoder::dispatch(std::uint8_t final_byte, std::vector<InputEvent>& events) {
  const bool csi = state_ == State::csi;
  const bool usable = !intermediate_ && !overflow_;
  std::size_t count = 0;
  const auto numbers = parse_parameters(parameters_, count);
  const bool bare = parameters_.empty();
  reset();
  if (!usable || !numbers) return;

  if (csi && final_byte == 'M' && bare) {
    // An old-style mouse report: three fields follow that are not keys.
    state_ = State::mouse_report;
    return;
  }
  if (csi && final_byte == '[' && bare) {
    // The Linux console sends F1 to F5 as ESC [ [ A to ESC [ [ E.
    state_ = State::linux_function;
    return;
  }

  // CSI sequences carry the key number first and the modifier second; SS3
  // sequences of older terminals carry the modifier alone.
  const int first = (*numbers)[0];
  int modifier = count >= 2 ? (*numbers)[1] : 1;
  if (!csi && count == 1) modifier = first;
  if (count > 2) return;

  if (csi && final_byte == '~') {
    for (const TildeKey& key : tilde_keys) {
      if (key.number == first) {
        emit(0, key.scan_code, modifier_state(modifier), events);
        return;
      }
    }
    return;
  }
  if (csi && first > 1) return;
  if (final_byte == 'Z' && csi) {
    // Back-tab: Tab with Shift down.
    emit(9, scan::tab, control_key::shift, events);
    return;
  }
  if (final_byte == 'M' && !csi) {
    // Enter on the keypad in application mode.
    emit(13, scan::enter, modifier_state(modifier), events);
    return;
  }
  if (!csi) {
    for (const KeypadKey& key : keypad_keys) {
      if (key.final_byte == final_byte) {
        emit(static_cast<std::uint8_t>(key.character), key.scan_code,
             control_key::num_lock | modifier_state(modifier), events);
        return;
      }
    }
  }
  for (const LetterKey& key : letter_keys) {
    if (key.final_byte == final_byte) {
      emit(0, key.scan_code, modifier_state(modifier), events);
      return;
    }
  }
}

void KeyDecoder::emit(std::uint8_t character, std::uint8_t scan_code, std::uint16_t control_state,
                      std::vector<InputEvent>& events) {
  if (alt_) control_state |= control_key::left_alt;
  alt_ = false;
  InputEvent event;
  event.type = InputEvent::Type::key;
  event.key_down = true;
  event.character = character;
  event.scan_code = scan_code;
  event.control_state = control_state;
  events.push_back(event);
  event.key_down = false;
  events.push_back(event);
}

std::vector<InputEvent> decode_keys(std::span<const std::uint8_t> bytes) {
  KeyDecoder decoder;
  std::vector<InputEvent> events;
  decoder.feed(bytes, events);
  decoder.finish(events);
  return events;
}

}  // namespace platform::vt
