#pragma once

#include <cstdint>

namespace console {

// What the line input sees of the oldest key press.
struct KeyResult {
  enum class Kind : std::uint8_t { none, character, extended };
  Kind kind = Kind::none;
  std::uint8_t character = 0;
  std::uint8_t scan_code = 0;
  std::uint16_t control_state = 0;
};

}  // namespace console
