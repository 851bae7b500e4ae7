#pragma once

#include <deque>
#include <string_view>
#include <vector>

#include "platform/keys.h"

namespace fakes {

// A scripted console input buffer. When the script runs out, waiting fails,
// as it does when the keyboard has gone away.
class FakeKeys final : public platform::Keys {
 public:
  static constexpr platform::Handle input_handle = 21;

  platform::Handle open_console_input() override;
  void close_console_input(platform::Handle input) override;
  bool peek_event(platform::Handle input, platform::InputEvent& event) override;
  void take_event(platform::Handle input) override;
  bool wait_event(platform::Handle input) override;
  platform::InputFailure input_failure(platform::Handle) override { return failure; }

  // A key press and its release.
  void press(std::uint8_t character, std::uint8_t scan_code, std::uint16_t control_state = 0);
  // Each byte as a key press with a plausible scan code.
  void type(std::string_view text);
  void push(const platform::InputEvent& event) { events.push_back(event); }

  std::deque<platform::InputEvent> events;
  bool available = true;
  // What the input says once the script has run out.
  platform::InputFailure failure = platform::InputFailure::none;
  // What the open gives when the keyboard is there, and every handle that
  // was closed.
  platform::Handle opened_handle = input_handle;
  std::vector<platform::Handle> closed_handles;
  int opened = 0;
  int closed = 0;
  int waits = 0;
};

// The US-layout scan code of an ASCII character; 0 for others.
std::uint8_t scan_code_of(std::uint8_t character);

}  // namespace fakes
