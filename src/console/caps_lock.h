#pragma once

#include <cstdint>

namespace console {

// With Caps Lock on, some keyboard drivers report the digit and punctuation
// keys as if Shift were inverted; this puts the character back to what the
// Shift key alone asks for. Other keys and characters are left unchanged.
std::uint8_t correct_caps_lock(std::uint8_t character, std::uint8_t scan_code,
                               std::uint16_t control_state);

}  // namespace console
