#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/keys.h"
#include "platform/vt/code_page.h"

namespace platform::vt {

// Turns the bytes that a terminal sends for the keyboard into the key events
// that a PC keyboard reports: one key-down event and one key-up event per key,
// with the character as a code page 437 byte and the US-layout scan code.
//
// Sequences add nothing: keys the program has no use for, mouse reports
// (their coordinates raw bytes, or UTF-8 characters in mode 1005), and the
// replies to another program's questions (OSC and DCS strings, up to BEL or
// ESC \). In an 8-bit character set the one-byte introducers CSI, SS3, OSC
// and DCS count as their ESC forms.
//
// It is pure: no clock, no input. A lone ESC, and an ESC followed by '[',
// 'O', ']' or 'P' only, cannot be told from the start of a longer sequence
// until the caller decides that no more bytes are coming (a short time-out
// on a terminal) and calls finish().
class KeyDecoder {
 public:
  // `charset` is what the terminal sends typed characters in.
  explicit KeyDecoder(Charset charset = Charset::utf8) : charset_(charset) {}

  // Decodes `bytes`, appending the events of every completed key to `events`.
  void feed(std::span<const std::uint8_t> bytes, std::vector<InputEvent>& events);

  // Ends whatever sequence is incomplete: a lone ESC becomes Escape, ESC '[',
  // ESC 'O', ESC ']' and ESC 'P' become Alt with that character, anything
  // else is dropped.
  void finish(std::vector<InputEvent>& events);

  // True while bytes are kept back for a sequence that is not complete.
  bool pending() const { return state_ != State::ground; }

 private:
  enum class State : std::uint8_t {
    ground,
    escape,
    csi,
    ss3,
    linux_function,
    utf8,
    mouse_report,
    control_string,
    string_escape,
  };

  void step(std::uint8_t byte, std::vector<InputEvent>& events);
  void ground(std::uint8_t byte, std::vector<InputEvent>& events);
  void sequence(std::uint8_t byte, std::vector<InputEvent>& events);
  void utf8(std::uint8_t byte, std::vector<InputEvent>& events);
  void mouse_report(std::uint8_t byte, std::vector<InputEvent>& events);
  void control_string(std::uint8_t byte, std::vector<InputEvent>& events);
  void dispatch(std::uint8_t final_byte, std::vector<InputEvent>& events);
  void emit(std::uint8_t character, std::uint8_t scan_code, std::uint16_t control_state,
            std::vector<InputEvent>& events);
  void reset();

  Charset charset_ = Charset::utf8;
  State state_ = State::ground;
  bool alt_ = false;           // an ESC came before the key being decoded
  bool intermediate_ = false;  // the sequence has intermediate bytes
  bool overflow_ = false;      // the sequence's parameters did not fit
  std::string parameters_;     // parameter bytes of the CSI or SS3 sequence
  Utf8Decoder utf8_;           // the typed character being assembled
  // An old-style mouse report: its bytes so far (three fields, each one raw
  // byte, or one UTF-8 character of up to two bytes in mode 1005), and once
  // they are known to be raw, how many are still to skip.
  std::array<std::uint8_t, 6> report_{};
  std::size_t report_count_ = 0;
  int report_left_ = 0;
  // The ESC ']' or ESC 'P' of a control string with nothing after it yet,
  // which the time-out takes for Alt with that key.
  std::uint8_t string_introducer_ = 0;
};

// Decodes a whole input at once, as if the time-out followed its last byte.
// Any byte string is valid input; this is the entry point for fuzzing.
std::vector<InputEvent> decode_keys(std::span<const std::uint8_t> bytes);

}  // namespace platform::vt
