/*
 * Plays a queue of input events: press and type add at the back, peek_event copies the front, and
 * take_event removes it, so a reader that only peeks sees the same event again. Nothing blocks; an
 * empty queue makes the wait fail at once. Events are given out only for input_handle.
 */
#include "fakes/fake_keys.h"

#include <string_view>

#include "platform/key_layout.h"

namespace fakes {

// Counts failed opens too. A test may set opened_handle to another value, which then reads no
// events.
platform::Handle FakeKeys::open_console_input() {
  ++opened;
  return available ? opened_handle : platform::invalid_handle;
}

void FakeKeys::close_console_input(platform::Handle input) {
  closed_handles.push_back(input);
  if (input == input_handle) ++closed;
}

bool FakeKeys::peek_event(platform::Handle input, platform::InputEvent& event) {
  if (input != input_handle || events.empty()) return false;
  event = events.front();
  return true;
}

void FakeKeys::take_event(platform::Handle input) {
  if (input == input_handle && !events.empty()) events.pop_front();
}

bool FakeKeys::wait_event(platform::Handle input) {
  ++waits;
  return input == input_handle && !events.empty();
}

void FakeKeys::press(std::uint8_t character, std::uint8_t scan_code, std::uint16_t control_state) {
  platform::InputEvent down{platform::InputEvent::Type::key, true, character, scan_code,
                            control_state};
  platform::InputEvent up = down;
  up.key_down = false;
  events.push_back(down);
  events.push_back(up);
}

void FakeKeys::type(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<std::uint8_t>(c);
    press(byte, scan_code_of(byte));
  }
}

// These three control characters are settled here; the rest goes to the platform's layout.
std::uint8_t scan_code_of(std::uint8_t character) {
  if (character == '\r') return platform::scan::enter;
  if (character == 8) return platform::scan::backspace;
  if (character == '\t') return platform::scan::tab;
  return platform::scan_code_of(static_cast<char>(character));
}

}  // namespace fakes
