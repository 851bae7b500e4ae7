#pragma once

#include <cstdint>

#include "platform/handle.h"

namespace platform {

// Control-key state bits, as a PC keyboard driver reports them.
namespace control_key {
inline constexpr std::uint16_t right_alt = 0x0001;
inline constexpr std::uint16_t left_alt = 0x0002;
inline constexpr std::uint16_t right_ctrl = 0x0004;
inline constexpr std::uint16_t left_ctrl = 0x0008;
inline constexpr std::uint16_t shift = 0x0010;
inline constexpr std::uint16_t num_lock = 0x0020;
inline constexpr std::uint16_t scroll_lock = 0x0040;
inline constexpr std::uint16_t caps_lock = 0x0080;
inline constexpr std::uint16_t enhanced_key = 0x0100;
}  // namespace control_key

// One record of the console input buffer. Only key events carry data; every
// other event (mouse, focus, buffer size, menu) is `other`.
struct InputEvent {
  enum class Type : std::uint8_t { key, other };
  Type type = Type::other;
  bool key_down = false;
  std::uint8_t character = 0;  // byte of the input code page; 0 for none
  std::uint8_t scan_code = 0;  // low 8 bits of the virtual scan code
  std::uint16_t control_state = 0;
};

enum class InputFailure : std::uint8_t { none, out_of_memory, device_error };

// The input side of the console.
class Keys {
 public:
  virtual ~Keys() = default;

  // Opens the console's own input (the keyboard, not standard input).
  // Returns invalid_handle when there is none.
  [[nodiscard]] virtual Handle open_console_input() = 0;
  virtual void close_console_input(Handle input) = 0;

  // Copies the oldest event without removing it. False when the call fails
  // or no event is waiting.
  [[nodiscard]] virtual bool peek_event(Handle input, InputEvent& event) = 0;

  // Removes the oldest event, if any.
  virtual void take_event(Handle input) = 0;

  // Blocks until an event is waiting. False when the input cannot be waited
  // on at all (no console input, or it has gone away): no event will come.
  [[nodiscard]] virtual bool wait_event(Handle input) = 0;

  // Why no event comes, where that is a failure and not the keyboard's
  // absence: memory ran out while input was read, so that what was typed
  // is not whole, or the input could not be opened, waited on or read. A
  // backend that needs no memory and cannot fail so answers none.
  [[nodiscard]] virtual InputFailure input_failure(Handle) { return InputFailure::none; }
};

}  // namespace platform
